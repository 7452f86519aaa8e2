// What the devserver reads from anyone on the network, before any check has passed: the
// form body, the Range header and the login token, and the signature computed over the
// form. The first byte picks the parser.

#include <QTemporaryDir>

#include "devserver/FormCodec.h"
#include "devserver/Package.h"
#include "devserver/Tokens.h"
#include "tests/fuzz/FuzzCommon.h"

using namespace devserver;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzSetUp();
    static QTemporaryDir s_dir;
    static TokenIssuer s_issuer = [] {
        TokenIssuer issuer;
        QString error;
        issuer.LoadKey(s_dir.filePath(QStringLiteral("token.key")), &error);
        return issuer;
    }();
    if (size == 0) {
        return 0;
    }
    const QByteArray content = Bytes(data + 1, size - 1);
    switch (data[0] % 3) {
    case 0: {
        FormFields fields;
        QString error;
        if (ParseForm(content, &fields, &error)) {
            ComputeSign(fields, {QStringLiteral("fileBase64"), QStringLiteral("token")});
        }
        break;
    }
    case 1: {
        for (const qint64 length : {qint64(0), qint64(1), qint64(5000), qint64(1) << 40}) {
            const ByteRange range = ParseRange(QString::fromLatin1(content), length);
            if (range.kind == ByteRange::Partial &&
                (range.first < 0 || range.last < range.first || range.last >= length)) {
                __builtin_trap(); // a range outside the resource
            }
        }
        break;
    }
    default: {
        TokenClaims claims;
        if (s_issuer.Verify(QString::fromLatin1(content), 1700000000, &claims) ==
            TokenCheck::Valid) {
            __builtin_trap(); // a token nobody issued, accepted
        }
        break;
    }
    }
    return 0;
}

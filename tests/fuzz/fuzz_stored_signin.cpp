// The stored sign-in file (Base64 of a JSON record holding a three-part token), read at every
// start. The first byte says whether the rest is the file as it is or the record before its
// Base64 encoding, so that the fuzzer also reaches the token's parts quickly.

#include <QDateTime>

#include "api/LoginDialog.h"
#include "tests/fuzz/FuzzCommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzSetUp();
    if (size == 0) {
        return 0;
    }
    const QByteArray content = Bytes(data + 1, size - 1);
    QJsonObject info;
    const bool valid = LoginDialog::ReadUserInfo(data[0] % 2 ? content : content.toBase64(),
                                                 QDateTime::currentSecsSinceEpoch(), &info);
    if (valid && !info.contains(QStringLiteral("token"))) {
        __builtin_trap(); // accepted without a token
    }
    return 0;
}

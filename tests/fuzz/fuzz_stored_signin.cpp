// The stored sign-in file (Base64 of a JSON record holding a three-part token), read at every
// start. The first byte says whether the rest is the file as it is or the record before its
// Base64 encoding, so that the fuzzer also reaches the token's parts quickly.

#include <QJsonDocument>
#include <QJsonObject>

#include "api/LoginDialog.h"
#include "tests/fuzz/FuzzCommon.h"

// A fixed "now": whatever a run finds reproduces on any later day.
constexpr qint64 kNow = 1800000000;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzSetUp();
    if (size == 0) {
        return 0;
    }
    const QByteArray content = Bytes(data + 1, size - 1);
    QJsonObject info;
    if (!LoginDialog::ReadUserInfo(data[0] % 2 ? content : content.toBase64(), kNow, &info)) {
        return 0;
    }
    // A record good now was good a moment ago, and stays good written back as the program
    // writes it.
    QJsonObject earlier;
    QJsonObject again;
    if (!LoginDialog::ReadUserInfo(data[0] % 2 ? content : content.toBase64(), kNow - 1,
                                   &earlier) ||
        !LoginDialog::ReadUserInfo(QJsonDocument(info).toJson(QJsonDocument::Compact).toBase64(),
                                   kNow, &again) ||
        again != info) {
        __builtin_trap();
    }
    // Everything is asked for in the user's name.
    if (info.value(QStringLiteral("userId")).toInt() < 1) {
        __builtin_trap();
    }
    return 0;
}

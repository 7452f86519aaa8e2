// A server answer as the client reads it: the common result, then what each caller takes out
// of its "data": the forbidden-name list, the update answer, the QR code and the signed-in
// user that becomes the stored sign-in.

#include <string>

#include <QJsonDocument>
#include <QJsonObject>

#include "api/Api.h"
#include "api/LoginDialog.h"
#include "app/UpdateDialog.h"
#include "main/MainWindow.h"
#include "tests/fuzz/FuzzCommon.h"

// A fixed "now": whatever a run finds reproduces on any later day.
constexpr qint64 kNow = 1800000000;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzSetUp();
    QVariantMap value;
    const int result =
        ParseHttpCommonResult(std::string(reinterpret_cast<const char*>(data), size), value);

    // The list changes only on code 200 with a list in "data"; nothing else touches it.
    QStringList names{QStringLiteral("kept")};
    const bool replaced = NameListFromAnswer(value, &names);
    const bool good = result == 0 && value.value(QStringLiteral("code")).toInt() == 200 &&
                      value.value(QStringLiteral("data")).userType() == QMetaType::QVariantList;
    if (replaced != good || (!replaced && names != QStringList{QStringLiteral("kept")})) {
        __builtin_trap();
    }
    UpdateDialog::Info info;
    UpdateDialog::ReadAnswer(&info, result, value);

    const QJsonObject object = value.value(QStringLiteral("data")).toJsonObject();
    (void)object.value(QStringLiteral("url")).toString();
    (void)object.value(QStringLiteral("tempToken")).toString();
    // A status answer's user is stored as the sign-in and read back at the next start.
    QJsonObject stored;
    LoginDialog::ReadUserInfo(QJsonDocument(object).toJson(QJsonDocument::Compact).toBase64(), kNow,
                              &stored);
    // The logout a 70002/70003 asks for is a queued call: delivered here, not piled up.
    QCoreApplication::processEvents();
    return 0;
}

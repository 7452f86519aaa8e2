/*
 * Shows a login QR code, polls its status once a second, and on success keeps the returned user
 * record in memory and, Base64-encoded, in a file for later runs. RequestQRCode fetches the code,
 * OnQRCodeResult draws it and starts the poll timer, OnCheckQRCodeStatus sends one status request
 * at a time, and OnStatusResult either accepts the dialog or shows the error page. Each request's
 * id is kept, so answers of cancelled or replaced requests are dropped. The static functions share
 * the record through s_userInfo: CheckLogin fills it from the file, SetUserInfo writes it and
 * GetUserInfo returns it.
 */
#include "api/LoginDialog.h"

#include <algorithm>
#include <utility>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTimer>
#include <QtDebug>

#include "api/Api.h"
#include "framework/FileHelper.h"
#include "framework/WidgetHelper.h"
#include "ui_LoginDialog.h"

namespace {

// The signed-in user's record for the whole process; set by CheckLogin after a valid file is read
// or by a 200 status answer, and empty until then.
QJsonObject s_userInfo;

const char kExpired[] = "二维码已失效";
const char kUsed[] = "二维码已使用";

// The record for the log, with the token's value hidden: the log is not a secret store.
QJsonObject Masked(QJsonObject info)
{
    // Only an existing key is replaced, so a record without a token is logged as it is rather than
    // gaining one.
    if (info.contains(QStringLiteral("token"))) {
        info.insert(QStringLiteral("token"), QStringLiteral("***"));
    }
    return info;
}

} // namespace

LoginDialog::LoginDialog(QWidget* parent)
    : gui::BaseDialog(false, 0, parent, false), m_ui(std::make_unique<Ui::LoginDialog>())
{
    m_ui->setupUi(this);
    setFixedSize(902, 542);
    SetStyleSheet(QStringLiteral(":/Pavlune/theme/LoginDialog.qss"));
    setWindowFlag(Qt::WindowMinimizeButtonHint, true);
    setWindowFlag(Qt::WindowCloseButtonHint, true);
    setAttribute(Qt::WA_TranslucentBackground, false);

    connect(m_ui->close, &QPushButton::clicked, this, &QDialog::close);
    connect(m_ui->minimize, &QPushButton::clicked, this, &QWidget::showMinimized);
    m_ui->close->hide();
    m_ui->minimize->hide();

    m_ui->qrcode->SetErrorImage(QStringLiteral(":/Pavlune/icons/login/timeout.svg"), QSize(40, 40));
    m_ui->qrcode->SetErrorTips(QString::fromUtf8(kExpired));
    m_ui->qrcode->SetErrorButtonText(QStringLiteral("点击刷新"));
    m_ui->qrcode->setAccessibleName(QStringLiteral("登录二维码"));
    m_ui->qrcode->setAccessibleDescription(
        QStringLiteral("请使用 LumetraAPP「题库」页面右上角的扫一扫扫描此二维码登录"));

    // Polls the code's status every second. It starts only once a code is shown, and stops on
    // Cancel, on an error page, on sign-in, and on the code's expiry through SigTimeout.
    m_impl.timer = new QTimer(this);
    m_impl.timer->setInterval(1000);
    connect(m_impl.timer, &QTimer::timeout, this, &LoginDialog::OnCheckQRCodeStatus);
    connect(m_ui->qrcode, &gui::QRCode::SigReload, this, &LoginDialog::RequestQRCode);
    connect(m_ui->qrcode, &gui::QRCode::SigTimeout, m_impl.timer, &QTimer::stop);

    // The first code is asked for at once, so the dialog opens in its loading state.
    RequestQRCode();
    gui::WidgetHelper::UpdateWidgetStyle(m_ui->mainWidget, "style", QStringLiteral("mac"));
    // Once the window exists: other programs must not capture the code.
    QTimer::singleShot(0, this, [this] {
        m_impl.windowReady = true;
        if (m_impl.protect) {
            m_impl.protect(reinterpret_cast<void*>(winId()));
        } else {
            qWarning("login dialog: no capture protection was handed in");
        }
    });
}

void LoginDialog::SetCaptureProtection(std::function<void(void* handle)> protect)
{
    m_impl.protect = std::move(protect);
    // Handed in late: the window is already there and must not wait.
    if (m_impl.windowReady && m_impl.protect) {
        m_impl.protect(reinterpret_cast<void*>(winId()));
    }
}

LoginDialog::~LoginDialog()
{
    // Stops the timer and cancels outstanding requests, so no answer is waited for by a dialog
    // that is gone.
    Cancel();
}

QString LoginDialog::UserInfoFile()
{
    return gui::PathHelper::GenerateFile(QStringLiteral("info"),
                                         gui::PathHelper::GeneratePath(QStringLiteral("user")));
}

bool LoginDialog::CheckLogin()
{
    QFile file(UserInfoFile());
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    // A sign-in record is small; a larger file is not one.
    QJsonObject info;
    // Never a buffer of the limit's size for a file of a few hundred bytes.
    const qint64 size = std::min<qint64>(file.size(), kMaxUserInfoBytes) + 1;
    // Reading one byte past the limit lets ReadUserInfo tell an oversize file: a 300-byte file
    // yields 300 bytes, while a 1 MB file yields 262145 bytes, which is over the 262144-byte limit
    // and is refused.
    if (!ReadUserInfo(file.read(size), QDateTime::currentSecsSinceEpoch(), &info)) {
        return false;
    }
    s_userInfo = info;
    return true;
}

bool LoginDialog::ReadUserInfo(const QByteArray& stored, qint64 now, QJsonObject* info)
{
    if (stored.size() > kMaxUserInfoBytes) {
        qWarning().noquote() << "user information file too large:" << stored.size() << "bytes";
        return false;
    }
    QJsonParseError error{};
    const QJsonObject record =
        QJsonDocument::fromJson(QByteArray::fromBase64(stored), &error).object();
    if (error.error != QJsonParseError::NoError) {
        qCritical().noquote() << "parse data error:" << error.errorString();
        return false;
    }
    // Reports, screenshots and the forbidden-program list are all asked for in this user's
    // name: a record without one is no sign-in.
    const QJsonValue userId = record.value(QStringLiteral("userId"));
    // A non-number, zero, a negative value or a fraction such as 3.5 (unequal to its whole part)
    // is refused.
    if (!userId.isDouble() || userId.toDouble() < 1 || userId.toDouble() != userId.toInt()) {
        qWarning("user information without a user id");
        return false;
    }
    const QStringList parts = record.value(QStringLiteral("token"))
                                  .toString()
                                  .split(QLatin1Char('.'), Qt::KeepEmptyParts);
    // Empty parts are kept, so "a..c" still counts as three parts and "a.b" as two; only the
    // middle part, the claims, is read.
    if (parts.size() != 3) {
        qDebug("[JWT解码] 令牌格式错误，非标准三段式JWT");
        return false;
    }
    QByteArray payload = parts.at(1).toUtf8();
    // The payload is Base64url: its two extra letters are mapped to standard Base64 and it is
    // padded to a multiple of four, e.g. 22 characters get two '='.
    payload.replace('-', '+').replace('_', '/');
    while (payload.size() % 4 != 0) {
        payload.append('=');
    }
    const QJsonObject claims =
        QJsonDocument::fromJson(QByteArray::fromBase64(payload), &error).object();
    if (error.error != QJsonParseError::NoError) {
        qCritical().noquote() << "parse data error:" << error.errorString();
        return false;
    }
    // A missing or non-numeric "exp" reads as 0, which any current time exceeds, so such a token
    // counts as expired.
    const qint32 exp = claims.value(QStringLiteral("exp")).toInt();
    qInfo().noquote() << "过期时间:" << QDateTime::fromSecsSinceEpoch(exp).toString(Qt::ISODate);
    if (now > exp) {
        return false;
    }
    *info = record;
    return true;
}

QJsonObject LoginDialog::GetUserInfo()
{
    return s_userInfo;
}

void LoginDialog::SetUserInfo(const QJsonObject& info)
{
    qInfo().noquote() << "json:"
                      << QString::fromUtf8(QJsonDocument(Masked(info)).toJson(QJsonDocument::Compact));
    // Written beside the file and renamed over it, so a crash never leaves half a record;
    // it holds the login token, so it is its owner's alone before the first byte goes in.
    QSaveFile file(UserInfoFile());
    // Permissions are set on the open temporary file before anything is written to it.
    if (!file.open(QIODevice::WriteOnly) ||
        !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner)) {
        qWarning().noquote() << "user information not stored:" << file.errorString();
        return;
    }
    // The same encoding that ReadUserInfo undoes: compact JSON, then Base64.
    file.write(QJsonDocument(info).toJson(QJsonDocument::Compact).toBase64());
    if (!file.commit()) {
        qWarning().noquote() << "user information not stored:" << file.errorString();
    }
}

void LoginDialog::Logout()
{
    // The record in s_userInfo stays as it is; only the next CheckLogin fails.
    QFile::remove(UserInfoFile());
}

void LoginDialog::RequestQRCode()
{
    // Drops any earlier code's polling and requests, so their late answers are ignored through the
    // id checks below.
    Cancel();
    // An earlier 239 answer may have left the "already used" text; the next expiry or failure must
    // read as expired again.
    m_ui->qrcode->SetErrorTips(QString::fromUtf8(kExpired));
    m_ui->qrcode->OnLoad();

    const gui::HttpTaskPtr task = Api::Request(Api::QRCode, {});
    m_impl.qrTaskId = task->GetId();
    // An answer of a request replaced since (by a reload) is no longer asked for.
    connect(task.get(), &gui::HttpTask::Finished, this,
            [this, id = task->GetId()](int result, const QVariantMap& value) {
                if (m_impl.qrTaskId == id) {
                    OnQRCodeResult(result, value);
                }
            });
    // Clears the id only while it is still this request's, so an older request's exit does not
    // wipe a newer request's id.
    connect(task.get(), &gui::Task::Exited, this, [this, id = task->GetId()] {
        if (m_impl.qrTaskId == id) {
            m_impl.qrTaskId = 0;
        }
    });
}

void LoginDialog::Cancel()
{
    m_impl.timer->stop();
    if (m_impl.qrTaskId != 0) {
        Api::Cancel(m_impl.qrTaskId);
        m_impl.qrTaskId = 0;
    }
    if (m_impl.statusTaskId != 0) {
        Api::Cancel(m_impl.statusTaskId);
        m_impl.statusTaskId = 0;
    }
}

void LoginDialog::OnQRCodeResult(int result, const QVariantMap& value)
{
    // A failed transfer and a server code other than 200 both show the error page, whose button
    // asks for a new code.
    if (result != 0 || value.value(QStringLiteral("code")).toInt() != 200) {
        m_ui->qrcode->OnResult(false);
        return;
    }
    const QJsonObject data = value.value(QStringLiteral("data")).toJsonObject();
    m_impl.url = data.value(QStringLiteral("url")).toString();
    m_impl.tempToken = data.value(QStringLiteral("tempToken")).toString();
    // E.g. a 300 by 300 widget renders the code for 300 pixels and shows it scaled to 280 by 280,
    // leaving a 10-pixel margin.
    const int width = m_ui->qrcode->width();
    m_ui->qrcode->SetQRCode(gui::QRCode::Render(m_impl.url, width),
                            QSize(width - 20, m_ui->qrcode->height() - 20));
    // Polling starts only now, when there is a temporary token to ask about.
    m_impl.timer->start();
}

void LoginDialog::OnCheckQRCodeStatus()
{
    // A tick while a status request is still out is skipped, so at most one is outstanding.
    if (m_impl.statusTaskId != 0) {
        return;
    }
    const gui::HttpTaskPtr task =
        Api::Request(Api::QRCodeStatus, {{QStringLiteral("tempToken"), m_impl.tempToken}});
    m_impl.statusTaskId = task->GetId();
    // A late 200 must not sign in after a reload, nor a late 237 or 239 show the error page.
    connect(task.get(), &gui::HttpTask::Finished, this,
            [this, id = task->GetId()](int result, const QVariantMap& value) {
                if (m_impl.statusTaskId == id) {
                    OnStatusResult(result, value);
                }
            });
    connect(task.get(), &gui::Task::Exited, this, [this, id = task->GetId()] {
        if (m_impl.statusTaskId == id) {
            m_impl.statusTaskId = 0;
        }
    });
}

void LoginDialog::OnStatusResult(int result, const QVariantMap& value)
{
    // A failed transfer is ignored; the timer keeps running and the next tick asks again.
    if (result != 0) {
        return;
    }
    switch (value.value(QStringLiteral("code")).toInt()) {
    case 200:
        // The record goes to memory for GetUserInfo and to the file for later runs before the
        // dialog is accepted.
        s_userInfo = value.value(QStringLiteral("data")).toJsonObject();
        SetUserInfo(s_userInfo);
        m_impl.timer->stop();
        accept();
        break;
    case 237:
        ShowCodeError(QString::fromUtf8(kExpired));
        break;
    case 239:
        ShowCodeError(QString::fromUtf8(kUsed));
        break;
    // Any other code leaves the code pending: polling goes on.
    default:
        break;
    }
}

void LoginDialog::ShowCodeError(const QString& tips)
{
    // Polling stops, but the error page's button can still request a new code.
    m_impl.timer->stop();
    m_ui->qrcode->SetErrorTips(tips);
    m_ui->qrcode->OnResult(false);
}

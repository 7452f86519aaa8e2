// Sign-in: the stored record and its token check, and the dialog against a scripted server.

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

#include "api/Api.h"
#include "api/ApiUrl.h"
#include "api/LoginDialog.h"
#include "framework/FileHelper.h"
#include "tests/common/LogCapture.h"
#include "tests/common/TestServer.h"

namespace {

QByteArray Base64Url(const QByteArray& bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QString Token(const QByteArray& payloadJson)
{
    return QString::fromLatin1(Base64Url(R"({"alg":"HS256"})") + "." + Base64Url(payloadJson)
                               + ".c2lnbmF0dXJl");
}

bool WriteRecord(const QByteArray& fileContent)
{
    QFile file(LoginDialog::UserInfoFile());
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
           && file.write(fileContent) == fileContent.size();
}

QByteArray Stored(const QString& token, const QJsonValue& userId = 42)
{
    QJsonObject record{{"token", token}, {"nickName", "小明"}};
    if (!userId.isUndefined()) {
        record.insert("userId", userId);
    }
    return QJsonDocument(record).toJson(QJsonDocument::Compact).toBase64();
}

const char kWaiting[] = R"({"code":100,"msg":"waiting"})";

} // namespace

class TestLoginDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void checkLogin_data();
    void checkLogin();
    void expiryAtThisSecondIsValid();
    void storedRecordIsPrivateAndLoggedWithoutToken();
    void logoutDeletesTheFile();
    void windowIsProtectedOnceItExists_data();
    void windowIsProtectedOnceItExists();

    void statusAnswer_data();
    void statusAnswer();
    void slowStatusIsNotDoubled();
    void reloadDropsTheAnswerInFlight();
    void lateStatusAnswerAfterReloadIsIgnored_data();
    void lateStatusAnswerAfterReloadIsIgnored();

private:
    QString Tips(const LoginDialog& dialog) const
    {
        return dialog.findChild<QLabel*>("tips", Qt::FindChildrenRecursively)->text();
    }
    QString ErrorTips(const LoginDialog& dialog) const
    {
        return dialog.findChild<QWidget*>("errorPage")->findChild<QLabel*>("tips")->text();
    }
    QString CodePage(const LoginDialog& dialog) const
    {
        return dialog.findChild<QStackedWidget*>("stackedWidget")->currentWidget()->objectName();
    }
    int StatusRequests() const
    {
        int count = 0;
        for (const RecordedRequest& request : m_server.Requests()) {
            count += request.path == "/pc/client/user/qrLoginCheck";
        }
        return count;
    }

    QTemporaryDir m_dir;
    TestServer m_server;
    // What the status endpoint answers, and after how long.
    std::atomic<int> m_statusCode{100};
    std::atomic<int> m_statusDelayMs{0};
    std::atomic<int> m_statusAnswered{0};
    std::unique_ptr<LogCapture> m_log;
};

void TestLoginDialog::initTestCase()
{
    QVERIFY(m_dir.isValid());
    qputenv("XDG_DATA_HOME", m_dir.path().toUtf8());
    gui::PathHelper::SetAppName("lumetra");

    m_server.On("/pc/client/user/getQRLoginInfo",
                TestServer::Reply(200,
                                  R"({"code":200,"data":{"url":"http://127.0.0.1/scan?c=7",)"
                                  R"("tempToken":"t-7"}})",
                                  "application/json"));
    m_server.On("/pc/client/user/qrLoginCheck",
                [this](const httplib::Request& request, httplib::Response& response) {
                    for (int waited = 0; waited < m_statusDelayMs; waited += 10) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    }
                    const int code = m_statusCode;
                    ++m_statusAnswered;
                    const std::string token = Token(R"({"exp":2000000000})").toStdString();
                    response.set_content(
                        code == 200 ? R"({"code":200,"data":{"token":")" + token
                                          + R"(","userId":42,"nickName":"小明","tempToken":")"
                                          + request.get_param_value("tempToken") + "\"}}"
                                    : R"({"code":)" + std::to_string(code) + "}",
                        "application/json");
                });
    QVERIFY(m_server.Start());
    ApiUrl::SetDomainName(QString::fromStdString(m_server.Url("")));
    Api::Init();
}

void TestLoginDialog::init()
{
    m_log = std::make_unique<LogCapture>(LogCapture::Quiet);
    QFile::remove(LoginDialog::UserInfoFile());
    m_server.ClearRequests();
    m_statusCode = 100;
    m_statusDelayMs = 0;
    m_statusAnswered = 0;
}

void TestLoginDialog::cleanup()
{
    m_log.reset();
}

void TestLoginDialog::checkLogin_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("logLine");

    QTest::newRow("valid token") << Stored(Token(R"({"exp":2000000000})")) << true << "过期时间:";
    QTest::newRow("expired token") << Stored(Token(R"({"exp":1600000000})")) << false
                                   << "过期时间:";
    QTest::newRow("no exp: 0, expired") << Stored(Token(R"({"sub":"x"})")) << false << "过期时间:";
    // 19 and 20 bytes of JSON: two and one "=" of padding to restore.
    QTest::newRow("payload needing two =") << Stored(Token(R"({"exp":2000000000 })")) << true
                                           << "过期时间:";
    QTest::newRow("payload needing one =") << Stored(Token(R"({"exp": 2000000000 })")) << true
                                           << "过期时间:";
    QTest::newRow("URL-safe alphabet") << Stored(Token(R"({"exp":2000000000,"n":"???>>>"})"))
                                       << true << "过期时间:";
    QTest::newRow("two parts") << Stored("a.b") << false << "[JWT解码] 令牌格式错误，非标准三段式JWT";
    QTest::newRow("four parts") << Stored("a.b.c.d") << false
                                << "[JWT解码] 令牌格式错误，非标准三段式JWT";
    QTest::newRow("empty payload") << Stored("a..c") << false << "parse data error:";
    QTest::newRow("payload not JSON") << Stored("a.bm90IGpzb24.c") << false << "parse data error:";
    QTest::newRow("file not Base64 JSON") << QByteArray("@@@ not base64 @@@") << false
                                          << "parse data error:";
    const QByteArray record = Stored(Token(R"({"exp":2000000000})"));
    QTest::newRow("exactly at the limit: read")
        << record + QByteArray(LoginDialog::kMaxUserInfoBytes - record.size(), ' ') << true
        << "过期时间:";
    QTest::newRow("a file far larger than a record: not read")
        << (Stored(Token(R"({"exp":2000000000})")) +
            QByteArray(LoginDialog::kMaxUserInfoBytes, ' '))
        << false << "user information file too large:";
    QTest::newRow("no file") << QByteArray() << false << QString();
    // Everything is asked for in the user's name: a record edited to name no one is refused.
    const QString valid = Token(R"({"exp":2000000000})");
    const QString noUser = "user information without a user id";
    QTest::newRow("user id 0") << Stored(valid, 0) << false << noUser;
    QTest::newRow("negative user id") << Stored(valid, -42) << false << noUser;
    QTest::newRow("no user id") << Stored(valid, QJsonValue::Undefined) << false << noUser;
    QTest::newRow("user id as text") << Stored(valid, "42") << false << noUser;
    QTest::newRow("fractional user id") << Stored(valid, 42.5) << false << noUser;
}

void TestLoginDialog::checkLogin()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, valid);
    QFETCH(QString, logLine);

    if (!content.isEmpty()) {
        QVERIFY(WriteRecord(content));
    }
    QCOMPARE(LoginDialog::CheckLogin(), valid);
    if (!logLine.isEmpty()) {
        QVERIFY2(!m_log->Lines().filter(logLine).isEmpty(), qPrintable(m_log->Lines().join('\n')));
    }
    if (valid) {
        QCOMPARE(LoginDialog::GetUserInfo().value("userId").toInt(), 42);
    }
}

void TestLoginDialog::expiryAtThisSecondIsValid()
{
    // Retried when the second turns between writing and checking.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        QVERIFY(WriteRecord(Stored(Token(QStringLiteral(R"({"exp":%1})").arg(now).toUtf8()))));
        const bool valid = LoginDialog::CheckLogin();
        if (QDateTime::currentSecsSinceEpoch() == now) {
            QVERIFY(valid);
            return;
        }
    }
    QFAIL("the clock kept turning over");
}

void TestLoginDialog::storedRecordIsPrivateAndLoggedWithoutToken()
{
    const QString token = Token(R"({"exp":2000000000})");
    const QJsonObject record{{"token", token}, {"userId", 42}, {"nickName", "小明"},
                             {"headPic", "http://127.0.0.1/a.png"}};
    // An earlier file that others could read is replaced by one that they cannot.
    QVERIFY(WriteRecord("old"));
    QVERIFY(QFile::setPermissions(LoginDialog::UserInfoFile(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    LoginDialog::SetUserInfo(record);
    QCOMPARE(QFileInfo(LoginDialog::UserInfoFile()).dir().entryList(QDir::Files),
             QStringList{"info"});

    QFile file(LoginDialog::UserInfoFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup
                                   | QFile::WriteOther),
             QFile::Permissions());
    QCOMPARE(file.readAll(), QJsonDocument(record).toJson(QJsonDocument::Compact).toBase64());

    const QStringList json = m_log->Lines().filter(QRegularExpression("^json:"));
    QCOMPARE(json.size(), 1);
    QVERIFY(!json.first().contains(token));
    QVERIFY(json.first().contains("\"userId\":42"));
    QVERIFY(json.first().contains("\"nickName\":\"小明\""));

    QVERIFY(LoginDialog::CheckLogin());
    QCOMPARE(LoginDialog::GetUserInfo(), record);
}

void TestLoginDialog::logoutDeletesTheFile()
{
    LoginDialog::SetUserInfo({{"token", Token(R"({"exp":2000000000})")}, {"userId", 9}});
    QVERIFY(LoginDialog::CheckLogin());
    LoginDialog::Logout();
    QVERIFY(!QFile::exists(LoginDialog::UserInfoFile()));
    QCOMPARE(LoginDialog::GetUserInfo().value("userId").toInt(), 9);
    QVERIFY(!LoginDialog::CheckLogin());
}

void TestLoginDialog::windowIsProtectedOnceItExists_data()
{
    QTest::addColumn<bool>("late");
    QTest::newRow("handed in before the window exists") << false;
    QTest::newRow("handed in after") << true;
}

void TestLoginDialog::windowIsProtectedOnceItExists()
{
    QFETCH(bool, late);
    QList<void*> protectedHandles;
    const auto protect = [&](void* handle) { protectedHandles << handle; };
    LoginDialog dialog;
    if (!late) {
        dialog.SetCaptureProtection(protect);
    }
    dialog.show();
    if (late) {
        QTRY_COMPARE(m_log->CountContaining("login dialog: no capture protection"), 1);
        dialog.SetCaptureProtection(protect);
    }
    QTRY_COMPARE(protectedHandles.size(), 1);
    QCOMPARE(protectedHandles.first(), reinterpret_cast<void*>(dialog.winId()));
    QVERIFY(protectedHandles.first() != nullptr);
    QTest::qWait(100);
    QCOMPARE(protectedHandles.size(), 1);
}

void TestLoginDialog::statusAnswer_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("tips");

    QTest::newRow("confirmed: signed in") << 200 << true << QString();
    QTest::newRow("expired code") << 237 << false << "二维码已失效";
    QTest::newRow("used code") << 239 << false << "二维码已使用";
}

void TestLoginDialog::statusAnswer()
{
    QFETCH(int, code);
    QFETCH(bool, accepted);
    QFETCH(QString, tips);

    LoginDialog dialog;
    QSignalSpy done(&dialog, &QDialog::accepted);
    dialog.show();
    QTRY_COMPARE_WITH_TIMEOUT(CodePage(dialog), QStringLiteral("qrcodePage"), 5000);
    // Waiting answers keep the poll going.
    QTRY_VERIFY_WITH_TIMEOUT(m_statusAnswered >= 2, 5000);
    QCOMPARE(done.count(), 0);

    m_statusCode = code;
    if (accepted) {
        QVERIFY(done.wait(5000));
        QVERIFY(LoginDialog::CheckLogin());
        QCOMPARE(LoginDialog::GetUserInfo().value("tempToken").toString(), QStringLiteral("t-7"));
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(CodePage(dialog), QStringLiteral("errorPage"), 5000);
        QCOMPARE(ErrorTips(dialog), tips);
    }
    // No poll after the outcome.
    const int polls = StatusRequests();
    QTest::qWait(1500);
    QCOMPARE(StatusRequests(), polls);

    if (!accepted) {
        // A new code shows the expiry message again, whatever the last outcome was.
        m_statusCode = 100;
        QTest::mouseClick(dialog.findChild<QPushButton*>("reload"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(CodePage(dialog), QStringLiteral("qrcodePage"), 5000);
        QCOMPARE(ErrorTips(dialog), QStringLiteral("二维码已失效"));
    }
}

void TestLoginDialog::slowStatusIsNotDoubled()
{
    m_statusDelayMs = 2500;
    LoginDialog dialog;
    dialog.show();
    QTRY_COMPARE_WITH_TIMEOUT(StatusRequests(), 1, 5000);
    QTest::qWait(2000);
    QCOMPARE(StatusRequests(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(StatusRequests(), 2, 5000);
}

void TestLoginDialog::reloadDropsTheAnswerInFlight()
{
    m_statusDelayMs = 1500;
    LoginDialog dialog;
    QSignalSpy done(&dialog, &QDialog::accepted);
    dialog.show();
    QTRY_COMPARE_WITH_TIMEOUT(StatusRequests(), 1, 5000);
    // The answer in flight would sign in; the reload must cancel it.
    m_statusCode = 200;
    dialog.RequestQRCode();
    QTRY_COMPARE_WITH_TIMEOUT(m_statusAnswered.load(), 1, 5000);
    m_statusCode = 100;
    QTest::qWait(2000);
    QCOMPARE(done.count(), 0);
    QVERIFY(!QFile::exists(LoginDialog::UserInfoFile()));
}

void TestLoginDialog::lateStatusAnswerAfterReloadIsIgnored_data()
{
    QTest::addColumn<int>("code");

    QTest::newRow("late 200 does not sign in") << 200;
    QTest::newRow("late 237 does not show the expiry") << 237;
    QTest::newRow("late 239 does not show the code as used") << 239;
}

void TestLoginDialog::lateStatusAnswerAfterReloadIsIgnored()
{
    QFETCH(int, code);

    m_statusDelayMs = 500;
    LoginDialog dialog;
    QSignalSpy done(&dialog, &QDialog::accepted);
    dialog.show();
    QTRY_COMPARE_WITH_TIMEOUT(StatusRequests(), 1, 5000);
    m_statusCode = code;

    // The answer comes while the UI thread is busy, so it has finished and waits to be
    // delivered when the student asks for a new code.
    for (int waited = 0; m_statusAnswered < 1 && waited < 5000; waited += 5) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    QCOMPARE(m_statusAnswered.load(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    m_statusCode = 100;
    m_statusDelayMs = 0;
    QStringList pages;
    auto* stack = dialog.findChild<QStackedWidget*>("stackedWidget");
    connect(stack, &QStackedWidget::currentChanged, &dialog,
            [&pages, stack] { pages << stack->currentWidget()->objectName(); });
    dialog.RequestQRCode();

    // The new code is shown and polled for; the old answer shows nothing on its way.
    QTRY_VERIFY_WITH_TIMEOUT(StatusRequests() >= 2, 5000);
    QCOMPARE(pages, (QStringList{"loadingPage", "qrcodePage"}));
    QCOMPARE(done.count(), 0);
    QVERIFY(!QFile::exists(LoginDialog::UserInfoFile()));
}

QTEST_MAIN(TestLoginDialog)

#include "tst_logindialog.moc"

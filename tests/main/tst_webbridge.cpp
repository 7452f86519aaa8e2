// The main window's page protocol, title-bar commands and window states, against a real
// engine and a local page that echoes what it receives.

#include <QApplication>
#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "api/ApiUrl.h"
#include "framework/Application.h"
#include "framework/ConfigFile.h"
#include "framework/TitleBar.h"
#include "main/CefView.h"
#include "main/MainWindow.h"
#include "platform/browser/QCefConfig.h"
#include "platform/browser/QCefContext.h"
#include "tests/common/TestApp.h"
#include "tests/common/TestServer.h"

namespace {

QStringList s_log;

void Capture(QtMsgType, const QMessageLogContext&, const QString& text)
{
    s_log << text;
}

// Hands every message of the client back, and declares itself ready.
const char kEchoPage[] = R"(<!doctype html><html><body>page<script>
CallBridge.addEventListener("sendAppMessage", function (text) {
    CallBridge.invokeMethod("echo", text);
});
CallBridge.invokeMethod("onWebMessage", JSON.stringify({event: "initReady"}));
</script></body></html>)";

const char kOtherPage[] = "<!doctype html><html><body>other</body></html>";

class DesktopSink : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    void Open(const QUrl& url) { opened << url; }
};

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void request_data();
    void request();
    void messagesBeforeReadyArriveInOrder();
    void fullScreenAndEscape();
    void screenshotButtonFollowsThePage();
    void externalLinks_data();
    void externalLinks();
    void devToolsGateClosedWithoutDigest();
    void frameRate_data();
    void frameRate();
    void displayName_data();
    void displayName();
    void forcedReloadClearsHistory();

private:
    // Waits for the next message the page echoes back, as a JSON object.
    QJsonObject NextEcho(QSignalSpy& echoes, int timeoutMs = 10000);
    void Deliver(const QByteArray& json)
    {
        emit m_window->GetView()->Received("onWebMessage", {QString::fromUtf8(json)});
    }

    QTemporaryDir m_dir;
    QCefConfig m_config;
    TestServer m_server;
    DesktopSink m_desktop;
    MainWindow* m_window = nullptr;
    QSignalSpy* m_echoes = nullptr;
    int m_seen = 0;
};

void TestMainWindow::initTestCase()
{
    QVERIFY(m_dir.isValid());
    static_cast<gui::Application*>(qApp)->GetGlobalConfig()->SetFileName(
        m_dir.filePath("global.ini"));
    m_config.setSandboxDisabled(true);
    m_config.addCommandLineSwitch("disable-gpu");
    m_config.setCachePath(m_dir.filePath("cache"));
    new QCefContext(qApp, 0, nullptr, &m_config);
    m_server.On("/page", TestServer::Reply(200, kEchoPage, "text/html"));
    m_server.On("/other", TestServer::Reply(200, kOtherPage, "text/html"));
    QVERIFY(m_server.Start());
    ApiUrl::SetWebUrl(QString::fromStdString(m_server.Url("/page")));
    QDesktopServices::setUrlHandler("https", &m_desktop, "Open");
    QDesktopServices::setUrlHandler("file", &m_desktop, "Open");
}

void TestMainWindow::init()
{
    s_log.clear();
    qInstallMessageHandler(Capture);
    m_window = new MainWindow();
    m_window->SetUserInfo({{"token", "secret.token.value"}, {"userId", 42}, {"nickName", "小明"}});
    m_window->gui::MainWindow::Init(1280, 720, false, true, false);
    m_echoes = new QSignalSpy(m_window->GetView(), &CefView::Received);
    m_seen = 0;
    QTRY_VERIFY_WITH_TIMEOUT(m_window->GetView()->IsComplete(), 20000);
}

void TestMainWindow::cleanup()
{
    delete m_echoes;
    delete m_window;
    qInstallMessageHandler(nullptr);
    m_desktop.opened.clear();
}

QJsonObject TestMainWindow::NextEcho(QSignalSpy& echoes, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        for (; m_seen < echoes.count(); ++m_seen) {
            if (echoes.at(m_seen).at(0).toString() == QLatin1String("echo")) {
                const QString text = echoes.at(m_seen).at(1).toList().value(0).toString();
                ++m_seen;
                return QJsonDocument::fromJson(text.toUtf8()).object();
            }
        }
        QTest::qWait(20);
    }
    return {};
}

void TestMainWindow::request_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("event");
    QTest::addColumn<QString>("context");

    QTest::newRow("user info with a context") << QByteArray(R"({"event":"getUserInfo","context":"42"})")
                                              << "getUserInfo" << "42";
    QTest::newRow("user info without a context: a client number")
        << QByteArray(R"({"event":"getUserInfo"})") << "getUserInfo" << "#";
    QTest::newRow("non-text context counts as absent")
        << QByteArray(R"({"event":"getUserInfo","context":7})") << "getUserInfo" << "#";
    QTest::newRow("other letter case ignored") << QByteArray(R"({"event":"GetUserInfo"})")
                                               << QString() << QString();
    QTest::newRow("array has no event") << QByteArray("[1,2]") << QString() << QString();
    QTest::newRow("not JSON") << QByteArray("{oops") << QString() << QString();
    QTest::newRow("initReady twice is harmless") << QByteArray(R"({"event":"initReady"})")
                                                 << QString() << QString();
}

void TestMainWindow::request()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, event);
    QFETCH(QString, context);

    Deliver(json);
    const QJsonObject echo = NextEcho(*m_echoes, event.isEmpty() ? 800 : 10000);
    if (event.isEmpty()) {
        QVERIFY2(echo.isEmpty(), qPrintable(QJsonDocument(echo).toJson()));
        if (json.startsWith('[')) {
            QVERIFY(s_log.contains("json data: {}"));
        } else if (json.startsWith("{oops")) {
            QVERIFY(!s_log.filter("parse data error:").isEmpty());
        }
        return;
    }
    QCOMPARE(echo.value("event").toString(), event);
    QCOMPARE(echo.value("version").toString(), QStringLiteral("1.0.2"));
    if (context == QLatin1String("#")) {
        bool number = false;
        QVERIFY(echo.value("context").toString().toULongLong(&number) > 0 && number);
    } else {
        QCOMPARE(echo.value("context").toString(), context);
    }
    QCOMPARE(echo.value("data").toObject(), m_window->GetUserInfo());
    // The page gets the token; the log of what was sent only its mask.
    const QString sent = s_log.filter("[CefView]:Send Message:").join('\n');
    QVERIFY(!sent.contains("secret.token.value"));
    QVERIFY(sent.contains(R"("token":"***")"));
}

void TestMainWindow::messagesBeforeReadyArriveInOrder()
{
    // A new view: nothing goes out before its page has loaded and said it is ready.
    m_window->OnForceReloadAccess();
    delete m_echoes;
    m_echoes = new QSignalSpy(m_window->GetView(), &CefView::Received);
    m_seen = 0;
    for (const char* context : {"a", "b", "c"}) {
        m_window->SendWebMessage("note", context, {});
    }
    for (const char* context : {"a", "b", "c"}) {
        QCOMPARE(NextEcho(*m_echoes, 20000).value("context").toString(), QString(context));
    }
}

void TestMainWindow::fullScreenAndEscape()
{
    QTest::keyClick(m_window, Qt::Key_Escape);
    QVERIFY(!(m_window->windowState() & Qt::WindowFullScreen));

    Deliver(R"({"event":"onFullScreenChanged","data":{"fullscreen":true}})");
    QTRY_VERIFY(m_window->windowState() & Qt::WindowFullScreen);
    QVERIFY(!m_window->GetTitleBar()->isVisible());
    // Missing "fullscreen" reads as false.
    Deliver(R"({"event":"onFullScreenChanged","data":{}})");
    QTRY_VERIFY(!(m_window->windowState() & Qt::WindowFullScreen));

    m_window->OnFullScreen(true);
    QTRY_VERIFY(m_window->windowState() & Qt::WindowFullScreen);
    m_window->OnShortcutFullScreen();
    QTRY_VERIFY(!(m_window->windowState() & Qt::WindowFullScreen));
    QTRY_VERIFY(m_window->GetTitleBar()->isVisible());
}

void TestMainWindow::screenshotButtonFollowsThePage()
{
    auto* button = m_window->findChild<QPushButton*>("screenshot");
    QVERIFY(button && button->isHidden());
    Deliver(R"({"event":"onScreenshotShowChanged","data":{"show":true}})");
    QVERIFY(!button->isHidden());
    Deliver(R"({"event":"onScreenshotShowChanged","data":{"show":"yes"}})");
    QVERIFY(button->isHidden());
}

void TestMainWindow::externalLinks_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("opened");

    QTest::newRow("web address") << "https://example.org/help" << true;
    QTest::newRow("local file refused") << "file:///etc/passwd" << false;
}

void TestMainWindow::externalLinks()
{
    QFETCH(QString, url);
    QFETCH(bool, opened);

    Deliver(QStringLiteral(R"({"event":"openExternalLink","data":{"url":"%1"}})").arg(url).toUtf8());
    QCOMPARE(m_desktop.opened.size(), opened ? 1 : 0);
    if (!opened) {
        QVERIFY(!s_log.filter("external link ignored").isEmpty());
    }
}

void TestMainWindow::devToolsGateClosedWithoutDigest()
{
    Deliver(R"({"event":"showDevTool"})");
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY(!s_log.contains("show web dev tools"));
}

void TestMainWindow::frameRate_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("rate");

    QTest::newRow("15 kept") << "15" << 15;
    QTest::newRow("60 gives 30") << "60" << 30;
    QTest::newRow("10 gives 30") << "10" << 30;
    QTest::newRow("text gives 30") << "abc" << 30;
}

void TestMainWindow::frameRate()
{
    QFETCH(QString, stored);
    QFETCH(int, rate);

    gui::ConfigFile* config = static_cast<gui::Application*>(qApp)->GetGlobalConfig();
    config->Set("App", "VideoRate", stored);
    m_window->OnForceReloadAccess();
    config->Remove("App", "VideoRate");
    QCOMPARE(m_window->GetView()->windowlessFrameRate(), rate);
}

void TestMainWindow::displayName_data()
{
    QTest::addColumn<QJsonObject>("info");
    QTest::addColumn<QString>("shown");

    QTest::newRow("nick name") << QJsonObject{{"nickName", "小明"}, {"userName", "xm"}} << "小明";
    QTest::newRow("empty nick name: user name")
        << QJsonObject{{"nickName", ""}, {"userName", "wangfang"}} << "wangfang";
}

void TestMainWindow::displayName()
{
    QFETCH(QJsonObject, info);
    QFETCH(QString, shown);

    m_window->SetUserInfo(info);
    auto* user = m_window->findChild<UserButton*>();
    QCOMPARE(user->findChild<QLabel*>("username")->text(), shown);
    QCOMPARE(user->width(), user->findChild<QLabel*>("username")->sizeHint().width() + 48);
}

void TestMainWindow::forcedReloadClearsHistory()
{
    auto* back = m_window->findChild<QPushButton*>("back");
    QSignalSpy loaded(m_window->GetView(), &CefView::Success);
    m_window->GetView()->navigateToUrl(QString::fromStdString(m_server.Url("/other")));
    QVERIFY(loaded.wait(20000));
    QVERIFY(m_window->GetView()->browserCanGoBack());

    m_window->OnForceReloadAccess();
    QVERIFY(!back->isEnabled());
    QVERIFY(!m_window->GetView()->browserCanGoBack());
    QVERIFY(s_log.contains("force reload access: recreate web view to clear history stack"));
}

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    TestApp app(argc, argv);
    TestMainWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_webbridge.moc"

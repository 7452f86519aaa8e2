// The main window's page protocol, title-bar commands and window states, against a real
// engine and a local page that echoes what it receives.

#include <functional>
#include <memory>

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QCursor>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QtEndian>
#include <QDesktopServices>
#include <QInputDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QWidgetAction>
#include <QMouseEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtTest/qtestspontaneevent.h>

#include "api/ApiUrl.h"
#include "api/Api.h"
#include "api/LoginDialog.h"
#include "app/SettingDialog.h"
#include "dialogs/NotifyDialog.h"
#include "framework/Application.h"
#include "framework/Config.h"
#include "framework/ConfigFile.h"
#include "framework/FileHelper.h"
#include "framework/Message.h"
#include "framework/SignalManager.h"
#include "framework/TitleBar.h"
#include "main/CefView.h"
#include "main/MainWindow.h"
#include "platform/os/Windows.h"
#include "tests/common/LogCapture.h"
#include "tests/common/TestApp.h"
#include "tests/common/TestServer.h"
#include "tests/common/WhenModal.h"
#include "tests/main/BrowserForTests.h"

namespace {

// Hands every message of the client back, and declares itself ready.
const char kEchoPage[] = R"(<!doctype html><html><body>page<script>
CallBridge.addEventListener("sendAppMessage", function (text) {
    CallBridge.invokeMethod("echo", text);
});
CallBridge.invokeMethod("onWebMessage", JSON.stringify({event: "initReady"}));
</script></body></html>)";

// A second page with no script, used only as somewhere to navigate to so the view gains a history
// entry that the forced reload must then clear.
const char kOtherPage[] = "<!doctype html><html><body>other</body></html>";

// Registered in initTestCase as the handler for the https and file schemes, so links the window
// opens through QDesktopServices land in opened instead of starting a desktop program; cleanup
// empties the list after each row.
class DesktopSink : public QObject
{
    Q_OBJECT

public:
    // Every URL handed to the desktop, in the order it arrived; tests compare its size and last
    // entry.
    QList<QUrl> opened;

public slots:
    // QDesktopServices calls the handler by the slot name "Open" given to setUrlHandler, so this
    // must stay a slot with a single QUrl parameter.
    void Open(const QUrl& url) { opened << url; }
};

// Answers the gate's modal dialogs in turn: each password prompt with the next answer (a null
// string cancels it), each warning with its only button. Records what it was shown.
class GateDriver : public QObject
{
    Q_OBJECT

public:
    // Polling every 20 ms keeps working while a dialog's own exec() loop blocks the test, because
    // the timer fires inside that nested loop; destroying the driver stops the timer.
    explicit GateDriver(QStringList answers) : m_answers(std::move(answers))
    {
        connect(&m_timer, &QTimer::timeout, this, &GateDriver::Poll);
        m_timer.start(20);
    }

    QStringList seen;
    // Runs while the first prompt is showing, before it is answered.
    std::function<void()> duringFirstPrompt;

private:
    // Handles each new modal widget exactly once: m_last remembers the one already answered, so a
    // dialog still closing on the next tick is not answered or recorded again.
    void Poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == m_last) {
            return;
        }
        m_last = modal;
        if (auto* input = qobject_cast<QInputDialog*>(modal)) {
            // Recorded as "prompt <title> <label> hidden|shown"; devToolsGate builds its expected
            // strings in this same format, so a change here must be matched there.
            seen << QStringLiteral("prompt %1 %2 %3")
                        .arg(input->windowTitle(), input->labelText())
                        .arg(input->textEchoMode() == QLineEdit::Password ? "hidden" : "shown");
            // Runs only if the very first thing this driver saw is a prompt, and before that
            // prompt is answered, so the hook sees the gate while it is still open.
            if (seen.size() == 1 && duringFirstPrompt) {
                duringFirstPrompt();
            }
            // Once the answers run out each further prompt is cancelled, so a driver can never
            // leave a prompt waiting forever.
            const QString answer = m_answers.isEmpty() ? QString() : m_answers.takeFirst();
            if (answer.isNull()) {
                input->reject();
            } else {
                input->setTextValue(answer);
                input->accept();
            }
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            // The button count is part of the record, letting the test check that the warning
            // offers one button only.
            seen << QStringLiteral("warning %1 %2 %3")
                        .arg(box->windowTitle(), box->text())
                        .arg(box->buttons().size());
            // Only the Ok button is clicked; the warning must have one for this to work.
            box->button(QMessageBox::Ok)->click();
        }
    }

    QStringList m_answers;
    // A QPointer turns null when the dialog is deleted, so a later dialog created at the same
    // address is not mistaken for the one already handled.
    QPointer<QWidget> m_last;
    QTimer m_timer;
};

} // namespace

// Fixture shared by all rows: the engine, test server and temporary folder are set up once in
// initTestCase, while each row gets a fresh MainWindow and echo spy from init and loses them in
// cleanup.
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
    void fullScreenReturnsToTheStateBefore_data();
    void fullScreenReturnsToTheStateBefore();
    void windowStatusReachesThePage();
    void screenshotButtonFollowsThePage();
    void screenshotToTheClipboard();
    void externalLinks_data();
    void externalLinks();
    void externalLinksPerMinuteAreBounded();
    void avatar_data();
    void avatar();
    void devToolsGateClosedWithoutDigest();
    void devToolsGate_data();
    void devToolsGate();
    void frameRate_data();
    void frameRate();
    void displayName_data();
    void displayName();
    void forcedReloadClearsHistory();
    void settingsRestart_data();
    void settingsRestart();
    void launchAtLoginRow();
    void settingsMenuRow();
    void updateFromTheMenu_data();
    void updateFromTheMenu();
    void logout_data();
    void logout();

private:
    // Waits for the next message the page echoes back, as a JSON object.
    QJsonObject NextEcho(QSignalSpy& echoes, int timeoutMs = 10000);
    // Emits the view's Received signal as if the page had called onWebMessage, so the window
    // handles the JSON without a round trip through the page; the spy also records this call, but
    // NextEcho skips it because its name is not "echo".
    void Deliver(const QByteArray& json)
    {
        emit m_window->GetView()->Received("onWebMessage", {QString::fromUtf8(json)});
    }

    // Holds the config, data and autostart folders, global.ini and the browser's own files for the
    // whole run.
    QTemporaryDir m_dir;
    QCefConfig m_config;
    TestServer m_server;
    DesktopSink m_desktop;
    MainWindow* m_window = nullptr;
    // Recreated whenever the view is replaced, because a spy stays bound to the view it was made
    // for.
    QSignalSpy* m_echoes = nullptr;
    // Index of the next unread entry in m_echoes; NextEcho advances it, and it goes back to zero
    // each time the spy is replaced.
    int m_seen = 0;
    // Made fresh in init so that Lines() holds only the current row's log output.
    std::unique_ptr<LogCapture> m_log;
};

// Order matters here: the environment and the config file name are set before anything reads them,
// the routes before the server starts, and the web URL before any window is made in init.
void TestMainWindow::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Launch at login writes its entry here, not into the user's own autostart folder; the
    // data folder (avatars) is the test's too.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath("config")));
    // Avatar downloads are stored below this folder, which lets avatar() look for files in a place
    // only this test writes to.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath("data")));
    static_cast<gui::Application*>(qApp)->GetGlobalConfig()->SetFileName(
        m_dir.filePath("global.ini"));
    StartBrowserForTests(&m_config, m_dir.path());
    m_server.On("/page", TestServer::Reply(200, kEchoPage, "text/html"));
    m_server.On("/other", TestServer::Reply(200, kOtherPage, "text/html"));
    QVERIFY(m_server.Start());
    // Every window created in init loads /page from the test server, which is the echo page.
    ApiUrl::SetWebUrl(QString::fromStdString(m_server.Url("/page")));
    Api::Init();
    // Both schemes are intercepted so that an accepted https link and a refused file link can both
    // be told apart in m_desktop.opened.
    QDesktopServices::setUrlHandler("https", &m_desktop, "Open");
    QDesktopServices::setUrlHandler("file", &m_desktop, "Open");
}

void TestMainWindow::init()
{
    // Quiet capture keeps the row's log out of the output while still recording it for the checks.
    m_log = std::make_unique<LogCapture>(LogCapture::Quiet);
    m_window = new MainWindow();
    // The token value is distinct so that request() can check the page receives it while the
    // sent-message log carries only the mask.
    m_window->SetUserInfo({{"token", "secret.token.value"}, {"userId", 42}, {"nickName", "小明"}});
    m_window->gui::MainWindow::Init(1280, 720, false, true, false);
    // Attached right after Init, so the page's first echoes are not missed by the spy.
    m_echoes = new QSignalSpy(m_window->GetView(), &CefView::Received);
    m_seen = 0;
    // Each row starts only after the echo page has finished loading, which may take up to 20 s on
    // a cold engine.
    QTRY_VERIFY_WITH_TIMEOUT(m_window->GetView()->IsComplete(), 20000);
}

// Undoes what any row may have changed, whether or not that row reached its end.
void TestMainWindow::cleanup()
{
    // A row that made the server's answers log out leaves them good again.
    m_server.On("/pc/software/check/list",
                TestServer::Reply(200, R"({"code":200,"msg":"ok","data":[]})", "application/json"));
    DropModalPolls();
    // After a restart asked for, whether or not the test got to its end.
    TestApp::AllowEventLoopsAgain();
    // The spy is deleted before the view it watches goes away with the window.
    delete m_echoes;
    delete m_window;
    m_log.reset();
    m_desktop.opened.clear();
}

// Scans the spy from m_seen on, skipping and counting as read every entry not named "echo"; for
// example, with entries [onWebMessage, echo] and m_seen at 0, it skips entry 0, returns entry 1's
// text parsed as JSON and leaves m_seen at 2.
QJsonObject TestMainWindow::NextEcho(QSignalSpy& echoes, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        for (; m_seen < echoes.count(); ++m_seen) {
            if (echoes.at(m_seen).at(0).toString() == QLatin1String("echo")) {
                const QString text = echoes.at(m_seen).at(1).toList().value(0).toString();
                // The return leaves the loop before its own increment runs, so the echo just
                // consumed is marked read here.
                ++m_seen;
                return QJsonDocument::fromJson(text.toUtf8()).object();
            }
        }
        // Waiting spins the event loop, which is what lets the engine's messages reach the spy at
        // all.
        QTest::qWait(20);
    }
    // An empty object means nothing arrived in time; rows that expect no reply rely on exactly
    // this.
    return {};
}

void TestMainWindow::request_data()
{
    // An empty event means the window must not answer; a context of "#" means it must make up a
    // number of its own.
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
    // Rows that expect silence wait only 800 ms, since they can only pass by timing out.
    const QJsonObject echo = NextEcho(*m_echoes, event.isEmpty() ? 800 : 10000);
    if (event.isEmpty()) {
        QVERIFY2(echo.isEmpty(), qPrintable(QJsonDocument(echo).toJson()));
        // An array is logged as an empty object and a broken text as a parse error; the remaining
        // silent rows check only that nothing came back.
        if (json.startsWith('[')) {
            QVERIFY(m_log->Lines().contains("json data: {}"));
        } else if (json.startsWith("{oops")) {
            QVERIFY(!m_log->Lines().filter("parse data error:").isEmpty());
        }
        return;
    }
    QCOMPARE(echo.value("event").toString(), event);
    QCOMPARE(echo.value("version").toString(), QStringLiteral("1.0.2"));
    // With no text context the reply's context must parse as an unsigned number greater than zero.
    if (context == QLatin1String("#")) {
        bool number = false;
        QVERIFY(echo.value("context").toString().toULongLong(&number) > 0 && number);
    } else {
        QCOMPARE(echo.value("context").toString(), context);
    }
    // The page receives the user info exactly as set in init, token included.
    QCOMPARE(echo.value("data").toObject(), m_window->GetUserInfo());
    // The page gets the token; the log of what was sent only its mask.
    const QString sent = m_log->Lines().filter("[CefView]:Send Message:").join('\n');
    QVERIFY(!sent.contains("secret.token.value"));
    QVERIFY(sent.contains(R"("token":"***")"));
}

// OnForceReloadAccess replaces the view, so the old spy would watch a dead view; a new spy is made
// and m_seen reset before sending. The three messages are sent before the new page is ready and
// must still come back as a, b, c, with 20 s allowed per echo to cover the page load.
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
    // Escape while not in full screen must leave the window state as it is.
    QTest::keyClick(m_window, Qt::Key_Escape);
    QVERIFY(!(m_window->windowState() & Qt::WindowFullScreen));

    Deliver(R"({"event":"onFullScreenChanged","data":{"fullscreen":true}})");
    QTRY_VERIFY(m_window->windowState() & Qt::WindowFullScreen);
    // The title bar is hidden for as long as the window is in full screen.
    QVERIFY(!m_window->GetTitleBar()->isVisible());
    // Missing "fullscreen" reads as false.
    Deliver(R"({"event":"onFullScreenChanged","data":{}})");
    QTRY_VERIFY(!(m_window->windowState() & Qt::WindowFullScreen));

    // The direct call and the shortcut reach the same state as page messages do, and leaving full
    // screen brings the title bar back.
    m_window->OnFullScreen(true);
    QTRY_VERIFY(m_window->windowState() & Qt::WindowFullScreen);
    m_window->OnShortcutFullScreen();
    QTRY_VERIFY(!(m_window->windowState() & Qt::WindowFullScreen));
    QTRY_VERIFY(m_window->GetTitleBar()->isVisible());
}

void TestMainWindow::fullScreenReturnsToTheStateBefore_data()
{
    QTest::addColumn<bool>("maximized");
    QTest::addColumn<bool>("byEscape");

    QTest::newRow("normal, left by the page") << false << false;
    QTest::newRow("normal, left by Escape") << false << true;
    QTest::newRow("maximised, left by the page") << true << false;
    QTest::newRow("maximised, left by Escape") << true << true;
}

// Full screen entered from a normal or a maximised window, and left either by the page or by the
// shortcut, must return to the state it had before; showNormal at the end checks that maximised is
// all that remains to undo.
void TestMainWindow::fullScreenReturnsToTheStateBefore()
{
    QFETCH(bool, maximized);
    QFETCH(bool, byEscape);

    if (maximized) {
        m_window->showMaximized();
        QTRY_VERIFY(m_window->windowState() & Qt::WindowMaximized);
    }
    Deliver(R"({"event":"onFullScreenChanged","data":{"fullscreen":true}})");
    QTRY_VERIFY(m_window->windowState() & Qt::WindowFullScreen);
    if (byEscape) {
        m_window->OnShortcutFullScreen();
    } else {
        Deliver(R"({"event":"onFullScreenChanged","data":{"fullscreen":false}})");
    }
    QTRY_VERIFY(!(m_window->windowState() & Qt::WindowFullScreen));
    QCOMPARE(bool(m_window->windowState() & Qt::WindowMaximized), maximized);
    m_window->showNormal();
    QTRY_COMPARE(m_window->windowState(), Qt::WindowNoState);
}

void TestMainWindow::windowStatusReachesThePage()
{
    // Reads echoes until one carries the given event, discarding others on the way; it returns an
    // empty object once an echo times out.
    const auto next = [this](const QString& event) {
        for (QJsonObject echo = NextEcho(*m_echoes); !echo.isEmpty(); echo = NextEcho(*m_echoes)) {
            if (echo.value("event").toString() == event) {
                return echo.value("data").toObject();
            }
        }
        return QJsonObject();
    };
    // Focus events are sent straight to the window, so no real focus change is needed for the page
    // to hear focus and blur.
    QFocusEvent in(QEvent::FocusIn);
    QApplication::sendEvent(m_window, &in);
    QCOMPARE(next("onWindowStatusChanged"), QJsonObject({{"status", "focus"}}));
    QFocusEvent out(QEvent::FocusOut);
    QApplication::sendEvent(m_window, &out);
    QCOMPARE(next("onWindowStatusChanged"), QJsonObject({{"status", "blur"}}));

    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    // Minimising a shown window must first tell the page it is not in full screen, then report the
    // minimise, in that order.
    m_window->setWindowState(Qt::WindowMinimized);
    QCOMPARE(next("onFullScreenChanged"), QJsonObject({{"fullscreen", false}}));
    QCOMPARE(next("onWindowStatusChanged"), QJsonObject({{"status", "minimize"}}));
}

void TestMainWindow::screenshotButtonFollowsThePage()
{
    auto* button = m_window->findChild<QPushButton*>("screenshot");
    QVERIFY(button && button->isHidden());
    Deliver(R"({"event":"onScreenshotShowChanged","data":{"show":true}})");
    QVERIFY(!button->isHidden());
    // Only a boolean true shows the button; the text "yes" hides it again.
    Deliver(R"({"event":"onScreenshotShowChanged","data":{"show":"yes"}})");
    QVERIFY(button->isHidden());
}

void TestMainWindow::screenshotToTheClipboard()
{
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    // The native handle is what the platform layer uses to read and set whether other programs can
    // capture the window.
    void* handle = reinterpret_cast<void*>(m_window->winId());
    os::WindowServer* windows = os::WindowServer::Instance();
    QTRY_COMPARE(windows->GetSharingType(handle), os::SharingType::None);
    QApplication::clipboard()->clear();

    // The sharing type is changed synchronously inside OnScreenshot, while the clipboard is still
    // empty on return, so the capture finishes later and the type goes back to None after it.
    m_window->OnScreenshot();
    // Other programs may see the window for the capture only.
    QVERIFY(windows->GetSharingType(handle) != os::SharingType::None);
    QVERIFY(QApplication::clipboard()->pixmap().isNull());
    QTRY_VERIFY(!QApplication::clipboard()->pixmap().isNull());
    QCOMPARE(windows->GetSharingType(handle), os::SharingType::None);
    const QPixmap picture = QApplication::clipboard()->pixmap();
    // The picture is in device pixels: a 1280 x 720 window at a ratio of 2 gives 2560 x 1440.
    QCOMPARE(picture.size(), m_window->size() * m_window->devicePixelRatioF());
    QVERIFY(m_log->Lines().contains("窗口截图已复制到剪贴板！"));

    gui::Message* toast = nullptr;
    // The toast is created after the capture, so the test waits for it to appear.
    QTRY_VERIFY((toast = m_window->findChild<gui::Message*>()) != nullptr);
    QCOMPARE(toast->findChild<QLabel*>("messageIcon")->property("style").toString(),
             QString("success"));
    QTRY_COMPARE(toast->findChild<QLabel*>("messageText")->text(),
                 QString("截图成功，请找到聊天框粘贴"));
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

    // The link goes in as page data; only the https row reaches the desktop, and a refusal leaves
    // a log line instead.
    Deliver(QStringLiteral(R"({"event":"openExternalLink","data":{"url":"%1"}})").arg(url).toUtf8());
    QCOMPARE(m_desktop.opened.size(), opened ? 1 : 0);
    if (!opened) {
        QVERIFY(!m_log->Lines().filter("external link ignored").isEmpty());
    }
}

void TestMainWindow::externalLinksPerMinuteAreBounded()
{
    // A page must not flood the desktop with windows.
    for (int i = 0; i < 12; ++i) {
        Deliver(QStringLiteral(
                    R"({"event":"openExternalLink","data":{"url":"https://example.org/%1"}})")
                    .arg(i)
                    .toUtf8());
    }
    QCOMPARE(m_desktop.opened.size(), 10);
    QCOMPARE(m_desktop.opened.last(), QUrl("https://example.org/9"));
    QCOMPARE(m_log->Lines().filter("external link ignored, more than 10 in a minute:").size(), 2);
}

void TestMainWindow::avatar_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("userId");
    // Each row uses its own user id, so its avatar folder starts empty and holds only that row's
    // file.
    QTest::addColumn<QString>("stored"); // empty: the default picture stays

    QTest::newRow("picture") << "/pic.png" << 101 << "pic.png";
    QTest::newRow("the query is not the name") << "/pic.png?n=../../../.bashrc" << 102 << "pic.png";
    QTest::newRow("not a picture") << "/page.png" << 103 << QString();
    QTest::newRow("a small file announcing a giant picture") << "/giant.png" << 105 << QString();
    QTest::newRow("larger than 5 MiB") << "/huge.png" << 104 << QString();
}

void TestMainWindow::avatar()
{
    QFETCH(QString, address);
    QFETCH(int, userId);
    QFETCH(QString, stored);

    // Encodes a solid red image of the given size and format in memory, to serve as a response
    // body.
    const auto picture = [](int width, int height, const char* format) {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(Qt::red);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, format);
        return bytes;
    };
    const QByteArray png = picture(32, 32, "PNG");
    m_server.On("/pic.png", TestServer::Reply(200, png.toStdString(), "image/png"));
    m_server.On("/page.png", TestServer::Reply(200, "<html>not a picture</html>", "image/png"));
    // A PNG whose header claims 30000 x 30000 pixels: a few bytes, gigabytes once decoded.
    QByteArray giant = png;
    // Offsets 16 and 20 are the width and height fields of the PNG header chunk, which follow the
    // 8-byte signature and the chunk's 4-byte length and type.
    qToBigEndian<quint32>(30000, giant.data() + 16);
    qToBigEndian<quint32>(30000, giant.data() + 20);
    m_server.On("/giant.png", TestServer::Reply(200, giant.toStdString(), "image/png"));
    // A real picture, but over the limit (1600 x 1200 at 3 bytes a pixel, over 5 MiB).
    const QByteArray bmp = picture(1600, 1200, "BMP");
    // 1600 x 1200 x 3 is 5,760,000 bytes, above the 5,242,880 of 5 MiB, plus the BMP header.
    QVERIFY(bmp.size() > 5 * 1024 * 1024);
    m_server.On("/huge.png", TestServer::Reply(200, bmp.toStdString(), "image/bmp"));
    // Cleared so that RequestCount counts only this row's download.
    m_server.ClearRequests();

    // Setting the user info with a headPic address is what starts the download; the address is the
    // server's base URL plus the row's path.
    m_window->SetUserInfo({{"token", "secret.token.value"},
                           {"userId", userId},
                           {"headPic", QString::fromStdString(m_server.Url("")) + address}});
    const QDir folder(gui::PathHelper::GetAppDataPath() + "/avatar/" + QString::number(userId));
    QTRY_VERIFY_WITH_TIMEOUT(m_server.RequestCount() > 0, 10000);
    if (stored.isEmpty()) {
        // The whole answer has come (or been refused) and nothing of it stays.
        QTest::qWait(2000);
        QCOMPARE(folder.entryList(QDir::Files), QStringList());
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(folder.entryList(QDir::Files), QStringList{stored}, 10000);
        QFile file(folder.filePath(stored));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll() == png);
    }
    // Only the HTML body and the giant header log the unusable-picture line; the oversized file is
    // refused without it, and the good picture never logs it.
    QCOMPARE(m_log->Lines().filter("avatar is not a usable picture").isEmpty(),
             address != "/page.png" && address != "/giant.png");
}

void TestMainWindow::devToolsGateClosedWithoutDigest()
{
    // With no DevToolsMd5 in the config the request neither opens a prompt nor opens the tools.
    Deliver(R"({"event":"showDevTool"})");
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY(!m_log->Lines().contains("show web dev tools"));
}

void TestMainWindow::devToolsGate_data()
{
    QTest::addColumn<QString>("digest");
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<int>("prompts");
    QTest::addColumn<bool>("opened");

    // Rows differ in the stored digest's letter case and in the answers given; "offne mich"
    // differs from the password by one letter and counts as wrong.
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash("öffne mich", QCryptographicHash::Md5).toHex());
    QTest::newRow("right password") << digest << QStringList{"öffne mich"} << 1 << true;
    QTest::newRow("digest in upper case")
        << digest.toUpper() << QStringList{"öffne mich"} << 1 << true;
    QTest::newRow("wrong password warns and asks again")
        << digest << QStringList{"offne mich", "öffne mich"} << 2 << true;
    QTest::newRow("wrong password, then cancelled")
        << digest << QStringList{"x", QString()} << 2 << false;
    QTest::newRow("cancelled at once") << digest << QStringList{QString()} << 1 << false;
}

void TestMainWindow::devToolsGate()
{
    QFETCH(QString, digest);
    QFETCH(QStringList, answers);
    QFETCH(int, prompts);
    QFETCH(bool, opened);

    // The digest is written just before the request and removed right after, so no other row finds
    // the gate configured.
    gui::ConfigFile* config = static_cast<gui::Application*>(qApp)->GetGlobalConfig();
    config->Set("Debug", "DevToolsMd5", digest);
    const QString prompt = "prompt 开发者调试 请输入调试密码： hidden";
    QStringList expected{prompt};
    // Each wrong answer adds a one-button warning and a fresh prompt: two prompts give prompt,
    // warning, prompt.
    for (int i = 1; i < prompts; ++i) {
        expected << "warning 验证失败 调试密码错误，请重试或取消。 1" << prompt;
    }
    {
        // The driver lives in its own block so its timer has stopped before the second driver
        // starts answering.
        GateDriver driver(answers);
        // A second request while the prompt shows must not open a second gate.
        driver.duringFirstPrompt = [this] { Deliver(R"({"event":"showDevTool"})"); };
        // The prompts run in nested loops inside this call, so driver.seen is complete once it
        // returns.
        Deliver(R"({"event":"showDevTool"})");
        QCOMPARE(driver.seen, expected);
    }
    config->Remove("Debug", "DevToolsMd5");
    QCOMPARE(m_log->Lines().count("show web dev tools"), opened ? 1 : 0);
    // Closed so the following rows start without open tools.
    m_window->GetView()->closeDevTools();

    // The gate is free again afterwards.
    m_log->Clear();
    config->Set("Debug", "DevToolsMd5", digest);
    // One cancel is enough: seeing exactly one prompt shows the gate answered a new request after
    // the earlier one ended.
    GateDriver again({QString()});
    Deliver(R"({"event":"showDevTool"})");
    config->Remove("Debug", "DevToolsMd5");
    QCOMPARE(again.seen, QStringList{prompt});
}

void TestMainWindow::frameRate_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("rate");

    // Of these stored values only 15 is kept; 60, 10 and text all give 30.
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
    // The rate is read when the view is created, so the stored value must be in place before the
    // reload that recreates it.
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
    // The user button is as wide as its name label's size hint plus 48 pixels.
    QCOMPARE(user->width(), user->findChild<QLabel*>("username")->sizeHint().width() + 48);
}

void TestMainWindow::forcedReloadClearsHistory()
{
    auto* back = m_window->findChild<QPushButton*>("back");
    QSignalSpy loaded(m_window->GetView(), &CefView::Success);
    // Navigating to a second page gives the view a history entry, which the back check below
    // proves.
    m_window->GetView()->navigateToUrl(QString::fromStdString(m_server.Url("/other")));
    QVERIFY(loaded.wait(20000));
    QVERIFY(m_window->GetView()->browserCanGoBack());

    // The reload recreates the view, so its history is empty and the back button is disabled.
    m_window->OnForceReloadAccess();
    QVERIFY(!back->isEnabled());
    QVERIFY(!m_window->GetView()->browserCanGoBack());
    QVERIFY(
        m_log->Lines().contains("force reload access: recreate web view to clear history stack"));
}

void TestMainWindow::settingsRestart_data()
{
    QTest::addColumn<QString>("stored");
    // In these rows rate1 leads to a stored 15 and rate2 to 20.
    QTest::addColumn<QString>("pressed"); // the rate button pressed before OK, or none
    QTest::addColumn<bool>("restart");
    QTest::addColumn<int>("rate"); // of the window the restarted program opens

    QTest::newRow("30 to 15: restart, the new window at 15") << "30"
                                                             << "rate1" << true << 15;
    QTest::newRow("no change: no restart") << "30" << QString() << false << 30;
    QTest::newRow("25 to 20: restart") << "25"
                                       << "rate2" << true << 20;
    // A stored 24 appears in the dialog as 30, and pressing OK stores that 30, which differs from
    // 24 and so restarts.
    QTest::newRow("stored 24 shows as 30: restart") << "24" << QString() << true << 30;
}

void TestMainWindow::settingsRestart()
{
    QFETCH(QString, stored);
    QFETCH(QString, pressed);
    QFETCH(bool, restart);
    QFETCH(int, rate);

    gui::ConfigFile* config = static_cast<gui::Application*>(qApp)->GetGlobalConfig();
    config->Set("App", "VideoRate", stored);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    // Preset so that a restart can be seen emptying the list, while a row without a restart must
    // leave it untouched.
    gui::s_restartArguments = QStringList{"left over"};
    bool answered = false;
    // The handler runs once the settings dialog is shown, presses the row's rate button if any,
    // then OK.
    WhenModal<SettingDialog>([&](SettingDialog* dialog) {
        answered = true;
        if (!pressed.isEmpty()) {
            dialog->findChild<QPushButton*>(pressed)->click();
        }
        dialog->findChild<QPushButton*>("ok")->click();
    });
    // Returns only after the dialog has closed, so answered and the effects of OK can be checked
    // straight after.
    m_window->OnSetting();

    QVERIFY2(answered, "the settings dialog never showed");
    // A restart shows as the window being hidden.
    QCOMPARE(!m_window->isVisible(), restart);
    // An empty list restarts with this process's own arguments.
    QCOMPARE(gui::s_restartArguments, restart ? QStringList() : QStringList{"left over"});
    QCOMPARE(config->Get("App", "VideoRate").toInt(), rate);

    // The window the next start opens reads the stored rate.
    MainWindow next;
    QCOMPARE(next.GetView()->windowlessFrameRate(), rate);
    config->Remove("App", "VideoRate");
    gui::s_restartArguments.clear();
}

void TestMainWindow::launchAtLoginRow()
{
    auto* row = m_window->findChild<NonHideCheckBox*>();
    QVERIFY(row);
    QCOMPARE(row->text(), QString("开机自启动"));
    QVERIFY(!row->isChecked());
    // XDG_CONFIG_HOME points into the temporary folder, so the entry lands under config/autostart
    // there.
    const QDir autostart(m_dir.filePath("config/autostart"));

    row->click();
    QVERIFY(row->isChecked());
    QVERIFY(gui::Config::IsAutoStart());
    const QStringList entries = autostart.entryList({"*.desktop"}, QDir::Files);
    QCOMPARE(entries.size(), 1);
    QFile entry(autostart.filePath(entries.first()));
    QVERIFY(entry.open(QIODevice::ReadOnly));
    // The desktop entry must name this executable so that logging in starts it.
    QVERIFY(entry.readAll().contains(QFile::encodeName(QCoreApplication::applicationFilePath())));

    row->click();
    QVERIFY(!row->isChecked());
    QVERIFY(!gui::Config::IsAutoStart());
    QCOMPARE(autostart.entryList({"*.desktop"}, QDir::Files), QStringList());
}

void TestMainWindow::settingsMenuRow()
{
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    auto* row = m_window->findChild<NonHideCheckBox*>();
    QVERIFY(row);
    QWidget* container = row->parentWidget();
    // The check-box row sits in a container widget whose parent is the settings menu.
    auto* menu = qobject_cast<FixHoverMenu*>(container->parentWidget());
    QVERIFY(menu);
    QAction* item = nullptr;
    // The first action that is neither the row's widget action nor a separator serves as an
    // ordinary item to hover.
    for (QAction* action : menu->actions()) {
        if (!qobject_cast<QWidgetAction*>(action) && !action->isSeparator()) {
            item = action;
            break;
        }
    }
    QVERIFY(item);
    // The menu counts a move as the pointer's only once it has gone some way from where it
    // was when the menu opened.
    QCursor::setPos(5, 5);
    menu->popup(m_window->mapToGlobal(QPoint(300, 200)));
    QTRY_VERIFY(menu->isVisible());

    // Sends a synthetic move straight to the widget, at the given local point and its global
    // position.
    const auto moveOver = [](QWidget* widget, const QPoint& at) {
        QMouseEvent move(QEvent::MouseMove, at, widget->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(widget, &move);
    };
    const QPoint onItem = menu->actionGeometry(item).center();
    moveOver(menu, onItem);
    QCOMPARE(menu->activeAction(), item);
    // Onto the check-box row: no ordinary item stays highlighted; back again: it is.
    moveOver(container, container->rect().center());
    // At most the row's own action, which paints no highlight under the row.
    const auto* rowAction = qobject_cast<QWidgetAction*>(menu->activeAction());
    QVERIFY(!menu->activeAction() || (rowAction && rowAction->defaultWidget() == container));
    moveOver(menu, onItem);
    QCOMPARE(menu->activeAction(), item);

    // Ticking the box leaves the menu open.
    QTest::mouseClick(row, Qt::LeftButton, Qt::NoModifier, QPoint(8, row->height() / 2));
    QVERIFY(row->isChecked());
    QVERIFY(gui::Config::IsAutoStart());
    // A short wait gives any close triggered by the click time to happen before the menu is
    // checked.
    QTest::qWait(100);
    QVERIFY(menu->isVisible());
    QTest::mouseClick(row, Qt::LeftButton, Qt::NoModifier, QPoint(8, row->height() / 2));
    QVERIFY(!row->isChecked());
    QVERIFY(!gui::Config::IsAutoStart());
    QVERIFY(menu->isVisible());
    menu->hide();
}

void TestMainWindow::updateFromTheMenu_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("answer");
    // The expected notice is written as the dialog's title and content joined by "|".
    QTest::addColumn<QString>("notice"); // title|content

    QTest::newRow("no update: the up-to-date notice")
        << 200
        << QByteArray(R"({"code":200,"msg":"ok","data":{"update":false,"forceUpdate":false,)"
                      R"("versionNum":"1.0.2","updateLog":"","url":""}})")
        << "当前版本已经是最新版本|版本号：V1.0.2";
    QTest::newRow("failed check: the failure notice")
        << 503 << QByteArray("Service Unavailable") << "温馨提示|检测更新失败";
}

void TestMainWindow::updateFromTheMenu()
{
    QFETCH(int, status);
    QFETCH(QByteArray, answer);
    QFETCH(QString, notice);

    // Registered before the domain points at the server, so the first request already gets the
    // row's reply.
    m_server.On("/pc/version/getVersion",
                TestServer::Reply(status, answer.toStdString(), "application/json"));
    QString shown;
    WhenModal<NotifyDialog>([&shown](NotifyDialog* dialog) {
        shown = dialog->findChild<QLabel*>("title")->text() + "|" +
                dialog->findChild<QLabel*>("content")->text();
        dialog->findChild<QPushButton*>("ok")->click();
    });
    // From here on the window's requests reach the test server; the tests before this one
    // keep them on the unreachable default host.
    ApiUrl::SetDomainName(QString::fromStdString(m_server.Url("")));
    // Returns only after the notice dialog has been answered, so shown is filled by then.
    m_window->OnUpdate();
    QCOMPARE(shown, notice);
}

void TestMainWindow::logout_data()
{
    QTest::addColumn<QString>("trigger");
    QTest::addColumn<bool>("forgetsSignIn");

    QTest::newRow("the user menu's 退出登录") << "menu" << true;
    // Both server codes must sign the user out and forget the stored sign-in; only the page's
    // logoutApp keeps it.
    QTest::newRow("the server's code 70002") << "70002" << true;
    QTest::newRow("the server's code 70003") << "70003" << true;
    QTest::newRow("the page's logoutApp keeps the stored sign-in") << "page" << false;
}

void TestMainWindow::logout()
{
    QFETCH(QString, trigger);
    QFETCH(bool, forgetsSignIn);

    // Writes a sign-in file whose removal, or survival, tells whether the logout forgot it.
    const auto storeSignIn = [] {
        QFile file(LoginDialog::UserInfoFile());
        return file.open(QIODevice::WriteOnly) && file.write("stored sign-in") > 0;
    };
    QVERIFY(storeSignIn());
    // Cleared so the final check sees only the arguments this logout sets.
    gui::s_restartArguments.clear();

    if (trigger == "menu") {
        auto* user = m_window->findChild<UserButton*>();
        QVERIFY(user && user->menu());
        const QList<QAction*> actions = user->menu()->actions();
        // The user menu holds a single action, the logout item.
        QCOMPARE(actions.size(), 1);
        QCOMPARE(actions.first()->text(), QString("退出登录"));
        actions.first()->trigger();
    } else if (trigger == "page") {
        Deliver(R"({"event":"logoutApp"})");
    } else {
        // The server now answers the name-list check with the row's sign-out code.
        ApiUrl::SetDomainName(QString::fromStdString(m_server.Url("")));
        m_server.On("/pc/software/check/list",
                    TestServer::Reply(
                        200, R"({"code":)" + trigger.toStdString() + R"(,"msg":"token expired"})",
                        "application/json"));
        // A window of its own: the server's verdict counts only from 2 s after it was made,
        // and its sign-in asks for the name list at once.
        delete m_echoes;
        m_echoes = nullptr;
        delete m_window;
        // The spy is made before the window, so the verdict caused by its first name-list request
        // is caught.
        QSignalSpy verdicts(SignalManager::Instance(), &SignalManager::SigLogout);
        QElapsedTimer made;
        made.start();
        m_window = new MainWindow();
        m_window->SetUserInfo({{"token", "old.token"}, {"userId", 42}, {"nickName", "小明"}});
        m_window->gui::MainWindow::Init(1280, 720, false, true, false);
        // The first verdict must come within 1.5 s, and well before 1.9 s, so that it falls inside
        // the window's first 2 s and can show the delay at work.
        QVERIFY(verdicts.wait(1500));
        QVERIFY2(made.elapsed() < 1900, "the first verdict came too late to tell the delay");
        QTest::qWait(50);
        // That early verdict must be ignored: the window stays visible, the sign-in file stays and
        // no restart is asked for.
        QVERIFY(m_window->isVisible());
        QVERIFY(QFile::exists(LoginDialog::UserInfoFile()));
        QVERIFY(gui::s_restartArguments.isEmpty());

        // A coarse timer may run a little late.
        QTest::qWait(qMax(0, 2300 - static_cast<int>(made.elapsed())));
        Api::Request(Api::NameList, {});
    }
    // Every row ends with the window hidden and a restart asked for with -nologin.
    QTRY_VERIFY(!m_window->isVisible());
    QCOMPARE(gui::s_restartArguments, QStringList{"-nologin"});
    QCOMPARE(!QFile::exists(LoginDialog::UserInfoFile()), forgetsSignIn);
    // Removed so the next row stores its sign-in afresh.
    QFile::remove(LoginDialog::UserInfoFile());
    gui::s_restartArguments.clear();
}

int main(int argc, char** argv)
{
    // Context sharing must be requested before the application object exists, which is why it
    // comes first.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    TestApp app(argc, argv);
    TestMainWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_webbridge.moc"

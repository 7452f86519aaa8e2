// The page view and its container against a real engine and a local server.

#include <memory>

#include <QApplication>
#include <QDesktopServices>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include "main/CefView.h"
#include "main/CefWidget.h"
#include "platform/browser/QCefSetting.h"
#include "tests/common/LogCapture.h"
#include "tests/common/TestServer.h"
#include "tests/main/BrowserForTests.h"

namespace {

// Answers every sendAppMessage event by invoking echo with the same data, so each sent message
// comes back as one Received signal naming echo.
const char kEchoPage[] = R"(<!doctype html><html><body>echo<script>
CallBridge.addEventListener("sendAppMessage", function (data) {
    CallBridge.invokeMethod("echo", data);
});
</script></body></html>)";

// The script clicks the link whose id is the address fragment, web when there is none: web fetches
// /file.bin as an attachment, data offers a data: address to download.
const char kDownloadPage[] = R"(<!doctype html><html><body>
<a id="web" href="/file.bin">file</a>
<a id="data" href="data:application/octet-stream;base64,AAAA" download="x.bin">data</a>
<script>
document.getElementById(location.hash.substring(1) || "web").click();
</script></body></html>)";

// Receives what the view hands to the desktop.
class DesktopSink : public QObject
{
    Q_OBJECT

public:
    // Every address handed over, in order; cleared in cleanup.
    QList<QUrl> opened;

public slots:
    // Must stay a slot: setUrlHandler calls it by the name Open.
    void Open(const QUrl& url) { opened << url; }
};

} // namespace

class TestCefView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void loadOutcome_data();
    void loadOutcome();
    void messagesWaitForLoadAndReady();
    void messageQueuedAfterLoadWaitsForNextLoad();
    void forceReloadBypassesCacheUntilLoaded();
    void downloadsGoToTheDesktop_data();
    void downloadsGoToTheDesktop();
    void timeoutShowsErrorUntilThePageLoads();
    void reloadWithoutViewOnlyLogs();
    void replacedViewNoLongerDrivesPages();

private:
    // Object name of the page the stacked widget shows: loadingPage, successPage or errorPage in
    // these tests.
    QString Page(const CefWidget& widget) const
    {
        return widget.findChild<QStackedWidget*>("stackedWidget")->currentWidget()->objectName();
    }
    QString Url(const std::string& path) const { return QString::fromStdString(m_server.Url(path)); }

    QTemporaryDir m_dir;
    QCefConfig m_config;
    TestServer m_server;
    DesktopSink m_desktop;
    // Owns m_view as its child; both are rebuilt in init for every case.
    CefWidget* m_widget = nullptr;
    CefView* m_view = nullptr;
    std::unique_ptr<LogCapture> m_log;
};

void TestCefView::initTestCase()
{
    QVERIFY(m_dir.isValid());
    StartBrowserForTests(&m_config, m_dir.path());

    m_server.On("/ok", TestServer::Reply(200, kEchoPage, "text/html"));
    m_server.On("/missing", TestServer::Reply(404, "<html>gone</html>", "text/html"));
    // /slow answers after 1500 ms, longer than the 300 ms load timeout one test sets.
    m_server.On("/slow", m_server.Delayed(1500, TestServer::Reply(200, kEchoPage, "text/html")));
    m_server.On("/downloads", TestServer::Reply(200, kDownloadPage, "text/html"));
    // The attachment header makes /file.bin a download, not a page.
    m_server.On("/file.bin", [](const httplib::Request&, httplib::Response& response) {
        response.set_header("Content-Disposition", "attachment; filename=\"file.bin\"");
        response.set_content(std::string(1000, 'x'), "application/octet-stream");
    });
    QVERIFY(m_server.Start());
    // http and data addresses go to m_desktop instead of the real desktop, so handed-over
    // downloads can be counted.
    QDesktopServices::setUrlHandler("http", &m_desktop, "Open");
    QDesktopServices::setUrlHandler("data", &m_desktop, "Open");
}

void TestCefView::init()
{
    m_log = std::make_unique<LogCapture>(LogCapture::Quiet);
    m_widget = new CefWidget(nullptr);
    // Parented to the widget, so deleting m_widget in cleanup deletes the view too.
    m_view = new CefView(QCefSetting(), m_widget);
    m_widget->SetView(m_view);
    m_widget->resize(800, 600);
    m_widget->show();
}

void TestCefView::cleanup()
{
    delete m_widget;
    m_log.reset();
    m_desktop.opened.clear();
}

void TestCefView::loadOutcome_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("logLine");

    QTest::newRow("page served") << "/ok" << true << "[CefView]:finish load.";
    QTest::newRow("HTTP error status") << "/missing" << false << "[CefView]:load error: 404";
    QTest::newRow("nothing listening") << QString() << false
                                       << "[CefView]:error code:-102,msg:ERR_CONNECTION_REFUSED";
}

void TestCefView::loadOutcome()
{
    QFETCH(QString, path);
    QFETCH(bool, ok);
    QFETCH(QString, logLine);

    QString url = Url(path.toStdString());
    if (path.isEmpty()) {
        // The probe binds a free local port and is destroyed at the end of this block, so nothing
        // listens when the load starts and the connection is refused.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        url = QStringLiteral("http://127.0.0.1:%1/").arg(probe.serverPort());
    }
    QSignalSpy loading(m_view, &CefView::Loading);
    // Only the signal this row expects is watched; the 20 s wait covers the engine's start-up.
    QSignalSpy result(m_view, ok ? &CefView::Success : &CefView::Errored);
    m_widget->SetUrl(url);
    // The loading page is expected at once, before any reply.
    QCOMPARE(Page(*m_widget), QStringLiteral("loadingPage"));
    QVERIFY(result.wait(20000));
    QVERIFY(loading.count() >= 1);
    QCOMPARE(Page(*m_widget), ok ? QStringLiteral("successPage") : QStringLiteral("errorPage"));
    // filter matches substrings, so exactly one line containing the row's text must be logged; on
    // failure every line is printed.
    QVERIFY2(m_log->Lines().filter(logLine).size() == 1, qPrintable(m_log->Lines().join('\n')));
    QVERIFY(m_log->Lines().contains("[CefView]:start load."));
}

void TestCefView::messagesWaitForLoadAndReady()
{
    QSignalSpy received(m_view, &CefView::Received);
    // Ready is set before any page exists, so the sends below are held only because no load has
    // finished.
    m_view->SetReadyComplete(true);
    m_view->Send("sendAppMessage", "first");
    m_view->Send("sendAppMessage", "second");
    m_view->Send("sendAppMessage", "third");
    QVERIFY(!m_view->IsComplete());
    QVERIFY(m_log->Lines().filter("[CefView]:Send Message:").isEmpty());

    m_widget->SetUrl(Url("/ok"));
    QTRY_COMPARE_WITH_TIMEOUT(received.count(), 3, 20000);
    QVERIFY(m_view->IsComplete());
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(received.at(i).at(0).toString(), QStringLiteral("echo"));
    }
    // Delivery order must match sending order.
    QCOMPARE(received.at(0).at(1).toList(), QVariantList{"first"});
    QCOMPARE(received.at(1).at(1).toList(), QVariantList{"second"});
    QCOMPARE(received.at(2).at(1).toList(), QVariantList{"third"});
    QVERIFY(m_log->Lines().contains("[CefView]:Send Message:sendAppMessage:first"));

    // Once complete, a message goes out at once.
    m_view->Send("sendAppMessage", "later");
    QTRY_COMPARE_WITH_TIMEOUT(received.count(), 4, 5000);
}

void TestCefView::messageQueuedAfterLoadWaitsForNextLoad()
{
    QSignalSpy success(m_view, &CefView::Success);
    QSignalSpy received(m_view, &CefView::Received);
    m_widget->SetUrl(Url("/ok"));
    QVERIFY(success.wait(20000));
    // Sent after the load but before ready is set; the 300 ms wait shows setting ready alone does
    // not release it.
    m_view->Send("sendAppMessage", "held");
    m_view->SetReadyComplete(true);
    QTest::qWait(300);
    QCOMPARE(received.count(), 0);

    // The next load, started by OnReload, is what delivers the held message.
    m_view->OnReload();
    QTRY_COMPARE_WITH_TIMEOUT(received.count(), 1, 20000);
    QCOMPARE(received.first().at(1).toList(), QVariantList{"held"});
}

void TestCefView::forceReloadBypassesCacheUntilLoaded()
{
    QSignalSpy success(m_view, &CefView::Success);
    m_view->ForceReload(Url("/ok"));
    QVERIFY(success.wait(20000));
    QVERIFY(m_log->Lines().contains("[CefView]:force reload, navigate to: " + Url("/ok")));
    QVERIFY(m_log->Lines().contains("[CefView]:force reload done, re-enable cache."));
    // A forced reload is expected to leave no history either way.
    QVERIFY(!m_view->browserCanGoBack());
    QVERIFY(!m_view->browserCanGoForward());

    // The flag is cleared: a later load does not log the re-enabling again.
    m_view->OnReload();
    QVERIFY(success.wait(20000));
    QCOMPARE(m_log->Lines().filter("re-enable cache").size(), 1);
}

void TestCefView::downloadsGoToTheDesktop_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("opened");

    QTest::newRow("web address opened by the desktop") << "web" << true;
    QTest::newRow("data address ignored") << "data" << false;
}

void TestCefView::downloadsGoToTheDesktop()
{
    QFETCH(QString, link);
    QFETCH(bool, opened);

    // The fragment chooses which link the page's script clicks.
    m_widget->SetUrl(Url("/downloads") + "#" + link);
    if (opened) {
        QTRY_COMPARE_WITH_TIMEOUT(m_desktop.opened.size(), 1, 20000);
        QCOMPARE(m_desktop.opened.first(), QUrl(Url("/file.bin")));
    } else {
        // A data: download is expected to be dropped with a log line and never handed to the
        // desktop.
        QTRY_VERIFY_WITH_TIMEOUT(m_log->CountContaining("[CefView]:download ignored") > 0, 20000);
        QVERIFY(m_desktop.opened.isEmpty());
    }
}

void TestCefView::timeoutShowsErrorUntilThePageLoads()
{
    // 300 ms is well under the 1500 ms delay of /slow, so the error page shows first and the
    // success page once the reply arrives.
    m_widget->SetLoadTimeout(300);
    m_widget->SetUrl(Url("/slow"));
    QTRY_COMPARE_WITH_TIMEOUT(Page(*m_widget), QStringLiteral("errorPage"), 5000);
    QVERIFY(m_log->Lines().contains("[CefView]:load timeout"));
    QTRY_COMPARE_WITH_TIMEOUT(Page(*m_widget), QStringLiteral("successPage"), 20000);
}

void TestCefView::reloadWithoutViewOnlyLogs()
{
    // A widget that never got SetView: pressing reload may only log, and the error page stays.
    CefWidget empty(nullptr);
    empty.ShowError();
    QTest::mouseClick(empty.findChild<QPushButton*>("reload"), Qt::LeftButton);
    QVERIFY(m_log->Lines().contains("[CefView]:reload web"));
    QCOMPARE(Page(empty), QStringLiteral("errorPage"));
}

void TestCefView::replacedViewNoLongerDrivesPages()
{
    // The QPointer turns null once the replaced view is destroyed, which the last check waits for.
    QPointer<CefView> old = m_view;
    m_view = new CefView(QCefSetting(), m_widget);
    m_widget->SetView(m_view);
    QCOMPARE(m_widget->GetView(), m_view);
    QVERIFY(old && old->isHidden());
    // A signal from the replaced view must no longer switch pages, so the loading page stays.
    emit old->Errored();
    QCOMPARE(Page(*m_widget), QStringLiteral("loadingPage"));
    // The old view goes later rather than at once, hence a waiting check.
    QTRY_VERIFY(!old);
}

int main(int argc, char** argv)
{
    // Set before the QApplication is constructed, as Qt requires for this attribute.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestCefView test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_cefview.moc"

// The browser layer against a real engine and a local HTTP server.

#include <algorithm>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include "platform/browser/CefPage.h"
#include "platform/browser/QCefConfig.h"
#include "platform/browser/QCefContext.h"
#include "platform/browser/QCefDownloadItem.h"
#include "platform/browser/QCefEvent.h"
#include "platform/browser/QCefSetting.h"
#include "platform/browser/QCefView.h"
#include "tests/common/LogCapture.h"
#include "tests/common/TestServer.h"

namespace {

const char kUserAgent[] = "lumetra-test/9.9 (pc;windows;cef)";

// Wraps a body fragment in a minimal UTF-8 HTML document. Route uses it, and so do the fixed pages
// registered in initTestCase.
QByteArray Html(const QByteArray& body)
{
    return "<!doctype html><html><head><meta charset='utf-8'></head><body>" + body
           + "</body></html>";
}

// Reply for one path, replayed by the handler that initTestCase builds. The status defaults to
// 200, and an empty body means the handler sets no content at all.
struct Response
{
    int status = 200;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
};

// Each path here is registered on m_server with the reply Route gives it. A path listed without
// its own branch in Route falls to the final else and answers 404.
const char* const kPaths[] = {"/ok",          "/missing-with-body", "/missing",  "/broken",
                              "/bridge",      "/open",              "/download", "/uses-script",
                              "/cached.js",   "/with-icon",         "/icon.png"};

// Starts every reply as UTF-8 HTML with no-store, so that documents are fetched again on each
// load. Branches that assign headers with braces replace both defaults: /download, /cached.js and
// /icon.png lose no-store, and /cached.js alone carries max-age=3600.
Response Route(const QString& path)
{
    Response r;
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/html; charset=utf-8")));
    r.headers.append(qMakePair(QByteArray("Cache-Control"), QByteArray("no-store")));
    if (path == QLatin1String("/ok")) {
        r.body = Html("ok");
    } else if (path == QLatin1String("/missing-with-body")) {
        // Same status as /missing, but with a body, so the two rows of loadResult differ only in
        // whether content is sent.
        r.status = 404;
        r.body = Html("our own not-found page");
    } else if (path == QLatin1String("/missing")) {
        // No body: the handler then calls no set_content, and the 404 goes out empty.
        r.status = 404;
    } else if (path == QLatin1String("/broken")) {
        r.status = 500;
        r.body = Html("server error");
    } else if (path == QLatin1String("/bridge")) {
        // Calls before the bridge connects must arrive, and events are echoed back.
        r.body = Html("<script>"
                      "CallBridge.invokeMethod('hello', 'a', 1, true);"
                      "CallBridge.addEventListener('ping', function (n) {"
                      "  CallBridge.invokeMethod('pong', n); });"
                      "console.log('agent:' + navigator.userAgent);"
                      "</script>");
    } else if (path == QLatin1String("/open")) {
        // Asks for a new window at /target, which has no route. newWindowReachesHook expects the
        // request to reach onNewBrowser and never reach the server.
        r.body = Html("<script>window.open('/target', '_blank');</script>");
    } else if (path == QLatin1String("/download")) {
        // The attachment disposition supplies the name report.bin that onNewDownloadItem receives.
        // The body is 4096 bytes of 'x'.
        r.headers = {{"Content-Type", "application/octet-stream"},
                     {"Content-Disposition", "attachment; filename=\"report.bin\""}};
        r.body = QByteArray(4096, 'x');
    } else if (path == QLatin1String("/uses-script")) {
        // Document whose only resource is /cached.js; disabledCacheRefetches counts the server's
        // hits on that script.
        r.body = Html("<script src='/cached.js'></script>");
    } else if (path == QLatin1String("/cached.js")) {
        r.headers = {{"Content-Type", "text/javascript"}, {"Cache-Control", "max-age=3600"}};
        r.body = "var cached = 1;";
    } else if (path == QLatin1String("/with-icon")) {
        // Built by hand rather than with Html, so that the icon link sits in the head.
        r.body = "<!doctype html><html><head><link rel='icon' href='/icon.png'></head>"
                 "<body>icon</body></html>";
    } else if (path == QLatin1String("/icon.png")) {
        // A 16x16 blue PNG, encoded straight into r.body through a QBuffer. Route runs once per
        // path at start-up, so the image is made once and then replayed.
        QImage icon(16, 16, QImage::Format_ARGB32);
        icon.fill(Qt::blue);
        QBuffer buffer(&r.body);
        buffer.open(QIODevice::WriteOnly);
        icon.save(&buffer, "PNG");
        r.headers = {{"Content-Type", "image/png"}};
    } else {
        // Unknown paths answer 404 with the default HTML headers and no body.
        r.status = 404;
    }
    return r;
}

// Records what reaches the hooks.
class RecordingView final : public QCefView
{
public:
    // Starts with an empty address, so the view shows no page until a test navigates.
    explicit RecordingView(const QCefSetting* setting) : QCefView(QString(), setting) {}

    // Public so the tests can read what the hooks saw. init makes a new view for each test, so
    // these start empty every time.
    QStringList newBrowsers;
    QStringList downloads;
    QString suggestedName;
    int menus = 0;

protected:
    // Records the address of each requested window. The tests read this list and expect no request
    // for the popup's address to follow.
    bool onNewBrowser(qlonglong, const QString& url, const QString&) override
    {
        newBrowsers << url;
        return false;
    }
    // Keeps every download's address. suggestedName holds only the latest name.
    void onNewDownloadItem(const QSharedPointer<QCefDownloadItem>& item,
                           const QString& name) override
    {
        downloads << item->url();
        suggestedName = name;
    }
    // Counts context-menu events. With Qt::NoContextMenu, Qt does not deliver this event to the
    // widget, which the second data row relies on.
    void contextMenuEvent(QContextMenuEvent*) override { ++menus; }
};

// A page of another origin that tries the bridge both ways: through the bridge object and by
// speaking the web channel's protocol itself. Whatever reaches it is sent back to its server.
const char kUntrustedPage[] = R"(<script>
CallBridge.invokeMethod('stolen', 'token please');
CallBridge.addEventListener('ping', function (n) { fetch('/got?via=bridge&n=' + n); });
new QWebChannel(qt.webChannelTransport, function (channel) {
    var native = channel.objects.__cefBridge;
    native.eventBroadcast.connect(function (name) { fetch('/got?via=channel&name=' + name); });
    native.invoke(window.__cefBridgeDocument(), 'raw', ['direct']);
    native.invoke('a-forged-document', 'raw', ['forged']);
    fetch('/ran');
});
</script>)";

// A page of another origin that keeps calling, and calls once more as it is left.
const char kLeavingPage[] = R"(<script>
setInterval(function () { CallBridge.invokeMethod('spam'); }, 20);
window.addEventListener('pagehide', function () { CallBridge.invokeMethod('bye'); });
</script>)";

// Reports to its own server whether it sees the web channel's transport or the bridge.
const char kFrameProbe[] = R"(<script>
fetch('/frame-report?transport=' + !!(window.qt && window.qt.webChannelTransport)
      + '&bridge=' + typeof window.CallBridge);
</script>)";

} // namespace

// Each test slot gets a fresh RecordingView from init, which cleanup deletes. The two servers, the
// configuration and the single QCefContext live for the whole run.
class TestQCefView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void loadResult_data();
    void loadResult();
    void bridgeCallsAndEventsKeepOrder();
    void callsWhileLoadingComeBeforeLoadEnd_data();
    void callsWhileLoadingComeBeforeLoadEnd();
    void sameDocumentNavigationKeepsTheBridge();
    void pageConsoleAndUserAgent();
    void newWindowReachesHook();
    void windowsAskedForInALoopDoNotPileUp();
    void untrustedDocumentOpensNoWindow();
    void downloadReachesHookAndIsNotSaved();
    void disabledCacheRefetches();
    void historyAndFavicon();
    void iconListForEveryDocument();
    void rightClickReachesTheViewsMenuHandler_data();
    void rightClickReachesTheViewsMenuHandler();
    void focusAndDevTools();
    void destroyedWhileLearningTheStatus();
    void backgroundFromTheConfiguration();
    void originOf_data();
    void originOf();
    void bridgeServesTrustedOriginsOnly();
    void subFramesHaveNoBridge();
    void leavingDocumentIsNotTrusted();

private:
    // The spy exists before navigation starts, so a fast loadEnd is not missed. Returns false
    // after 20 s without loadEnd, which includes loads that end in loadError.
    bool LoadAndWait(QCefView* view, const QUrl& url);

    // Holds the engine's cache path set in initTestCase.
    QTemporaryDir m_dir;
    // Maps a path onto m_server's address, for example "/ok" to the server's host and port
    // followed by /ok.
    QUrl Url(const QString& path) const
    {
        return QUrl(QString::fromStdString(m_server.Url(path.toStdString())));
    }
    // Matches the path alone. The query is kept apart in RecordedRequest::query, as
    // subFramesHaveNoBridge reads it, so "/cached.js" counts every fetch of the script.
    int Hits(const QString& path) const
    {
        int hits = 0;
        for (const RecordedRequest& request : m_server.Requests()) {
            // The comparison adds 1 for a match and 0 otherwise.
            hits += request.path == path.toStdString();
        }
        return hits;
    }

    // Same count for any server and a std::string path; used for m_other, whose hits the
    // member-free overload cannot see.
    int Hits(const TestServer& server, const std::string& path) const
    {
        int hits = 0;
        for (const RecordedRequest& request : server.Requests()) {
            hits += request.path == path;
        }
        return hits;
    }
    // Recreates the view with the bridge only for these origins.
    void RestrictBridgeTo(const QStringList& origins);

    // Serves the Route paths and the pages the tests treat as the platform's own. RestrictBridgeTo
    // is given its origin.
    TestServer m_server;
    // Another port of 127.0.0.1: another origin.
    TestServer m_other;
    // A member, so it stays alive as long as the context that receives its address.
    QCefConfig m_config;
    // Created once in initTestCase with qApp as its first argument; the tests never delete it.
    QCefContext* m_context = nullptr;
    RecordingView* m_view = nullptr;
};

void TestQCefView::initTestCase()
{
    // The cache path below lies inside m_dir, so the directory must exist.
    QVERIFY(m_dir.isValid());
    // Route runs here once per path, and its result is captured by value, so each handler replays
    // the same status, headers and body.
    for (const char* path : kPaths) {
        const Response r = Route(QString::fromLatin1(path));
        m_server.On(path, [r](const httplib::Request&, httplib::Response& response) {
            response.status = r.status;
            // Content-Type is pulled out of the header list and passed to set_content, which sets
            // the content type itself. Every other header goes through set_header. text/plain
            // applies only if no Content-Type was listed.
            QByteArray type = "text/plain";
            for (const auto& header : r.headers) {
                if (header.first == "Content-Type") {
                    type = header.second;
                } else {
                    response.set_header(header.first.constData(), header.second.constData());
                }
            }
            // Skipping set_content for an empty body keeps /missing a bare 404.
            if (!r.body.isEmpty()) {
                response.set_content(r.body.toStdString(), type.constData());
            }
        });
    }
    // m_server starts before m_other's routes are made. Handlers can still be added after Start,
    // as the later routes here and in windowsAskedForInALoopDoNotPileUp show.
    QVERIFY(m_server.Start());
    // Builds a fixed 200 HTML reply from a body fragment.
    const auto page = [](const QByteArray& body) {
        return TestServer::Reply(200, Html(body).toStdString(), "text/html; charset=utf-8");
    };
    m_other.On("/untrusted", page(kUntrustedPage));
    m_other.On("/frame-probe", page(kFrameProbe));
    m_other.On("/leaving", page(kLeavingPage));
    // Beacon paths on both servers answer 204 with no body. The pages' fetches then show up as
    // recorded requests, which Hits counts, without loading anything.
    for (const char* path : {"/got", "/ran", "/frame-report"}) {
        m_other.On(path, TestServer::Reply(204, ""));
        m_server.On(path, TestServer::Reply(204, ""));
    }
    QVERIFY(m_other.Start());
    // The same probe on the page's own origin, for the same-origin frame of /frames.
    m_server.On("/frame-probe", page(kFrameProbe));
    // The platform's page, slow to come: the navigation to it is under way for a while.
    m_server.On("/slow-bridge",
                m_server.Delayed(1500, [](const httplib::Request&, httplib::Response& response) {
                    const Response r = Route(QStringLiteral("/bridge"));
                    response.set_content(r.body.toStdString(), "text/html; charset=utf-8");
                }));
    // Needs m_other's address, and that carries its port, so it is built only after m_other.Start
    // above.
    m_server.On("/frames",
                page("<iframe src='/frame-probe'></iframe><iframe src='" +
                     QByteArray::fromStdString(m_other.Url("/frame-probe")) + "'></iframe>"));

    // The configuration is complete before the context is created from it.
    // backgroundFromTheConfiguration checks the colour, and the cache goes into the temporary
    // directory.
    m_config.setUserAgent(QString::fromLatin1(kUserAgent));
    m_config.setBackgroundColor(QColor(0x10, 0x20, 0x30));
    m_config.addCommandLineSwitch(QStringLiteral("disable-gpu"));
    m_config.setSandboxDisabled(true);
    m_config.setCachePath(m_dir.filePath(QStringLiteral("cache")));
    // Passes no program arguments; the switches come from m_config.
    m_context = new QCefContext(qApp, 0, nullptr, &m_config);
    // The context must be the one instance, and its profile must carry the configured user agent.
    QCOMPARE(QCefContext::instance(), m_context);
    QCOMPARE(m_context->profile()->httpUserAgent(), QString::fromLatin1(kUserAgent));
}

void TestQCefView::init()
{
    // Local setting handed to the view by pointer. The frame rate read back from the view must be
    // the 25 set here.
    QCefSetting setting;
    setting.setWindowlessFrameRate(25);
    m_view = new RecordingView(&setting);
    m_view->resize(640, 480);
    // Shown so that the tests that wait for exposure, click or grab pixels have a real window.
    m_view->show();
    QCOMPARE(m_view->windowlessFrameRate(), 25);
}

void TestQCefView::cleanup()
{
    // Deletes whichever view is current, including one that RestrictBridgeTo put in place of
    // init's.
    delete m_view;
    m_view = nullptr;
}

bool TestQCefView::LoadAndWait(QCefView* view, const QUrl& url)
{
    QSignalSpy end(view, &QCefView::loadEnd);
    view->navigateToUrl(url.toString());
    return end.wait(20000);
}

void TestQCefView::loadResult_data()
{
    // Rows with ended false expect loadError with status and error; the others expect loadEnd with
    // the HTTP status.
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("ended");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");

    QTest::newRow("page served") << "/ok" << true << 200 << QString();
    // A 404 or 500 still counts as an ended load, not as a load error.
    QTest::newRow("404 with the server's body") << "/missing-with-body" << true << 404 << QString();
    QTest::newRow("404 without a body") << "/missing" << true << 404 << QString();
    QTest::newRow("500 with a body") << "/broken" << true << 500 << QString();
    // An empty path stands for a port on which nothing listens. -102 and the error name are
    // compared as loadError carries them.
    QTest::newRow("nothing listening") << QString() << false << -102 << "ERR_CONNECTION_REFUSED";
}

void TestQCefView::loadResult()
{
    QFETCH(QString, path);
    QFETCH(bool, ended);
    QFETCH(int, status);
    QFETCH(QString, error);

    QUrl url = Url(path);
    if (path.isEmpty()) {
        // Listens on port 0 only so that the system picks a free port. The server is destroyed at
        // the end of this block, so by navigation time nothing listens there.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        url = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(closed.serverPort()));
    }

    QSignalSpy start(m_view, &QCefView::loadStart);
    QSignalSpy end(m_view, &QCefView::loadEnd);
    QSignalSpy failed(m_view, &QCefView::loadError);
    m_view->navigateToUrl(url.toString());

    // Waits for either signal, because a refused connection ends in loadError and never in
    // loadEnd.
    QTRY_VERIFY_WITH_TIMEOUT(end.count() + failed.count() > 0, 20000);
    QVERIFY(start.count() >= 1);
    QCOMPARE(start.first().at(2).toBool(), true);
    if (ended) {
        QCOMPARE(failed.count(), 0);
        // The fourth loadEnd argument is the HTTP status. The second must be the main frame's id.
        QCOMPARE(end.first().at(3).toInt(), status);
        QCOMPARE(end.first().at(1).toLongLong(), QCefView::kMainFrameId);
    } else {
        QCOMPARE(end.count(), 0);
        QCOMPARE(failed.first().at(3).toInt(), status);
        QCOMPARE(failed.first().at(4).toString(), error);
        // The failed address reported back must equal the one requested.
        QCOMPARE(QUrl(failed.first().at(5).toString()), url);
    }
}

void TestQCefView::bridgeCallsAndEventsKeepOrder()
{
    // The spy exists before the load, because the page calls 'hello' while it loads.
    QSignalSpy calls(m_view, &QCefView::invokeMethod);
    QVERIFY(LoadAndWait(m_view, Url(QStringLiteral("/bridge"))));

    // The first call is the page's 'hello' with its three arguments, converted to a string, an int
    // and a bool.
    QTRY_VERIFY_WITH_TIMEOUT(!calls.isEmpty(), 10000);
    QCOMPARE(calls.first().at(2).toString(), QStringLiteral("hello"));
    QCOMPARE(calls.first().at(3).toList(), (QVariantList{QStringLiteral("a"), 1, true}));
    calls.clear();

    // Sends 200 events, each carrying its index. The page answers each with 'pong' and the same
    // number, so the exact count and the index checked at each position prove nothing was lost,
    // doubled or reordered.
    const int count = 200;
    for (int i = 0; i < count; ++i) {
        QCefEvent event(QStringLiteral("ping"));
        event.setArguments({i});
        QVERIFY(m_view->broadcastEvent(event));
    }
    QTRY_COMPARE_WITH_TIMEOUT(calls.count(), count, 10000);
    for (int i = 0; i < count; ++i) {
        QCOMPARE(calls.at(i).at(2).toString(), QStringLiteral("pong"));
        QCOMPARE(calls.at(i).at(3).toList().value(0).toInt(), i);
    }
}

void TestQCefView::callsWhileLoadingComeBeforeLoadEnd_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("calls");

    // Url already works here because initTestCase starts m_server before any _data function runs.
    QTest::newRow("page calling while it loads")
        << Url(QStringLiteral("/bridge")).toString() << true;
    QTest::newRow("page without calls") << Url(QStringLiteral("/ok")).toString() << false;
    QTest::newRow("blank page") << "about:blank" << false;
}

void TestQCefView::callsWhileLoadingComeBeforeLoadEnd()
{
    QFETCH(QString, url);
    QFETCH(bool, calls);

    QStringList order;
    QObject listener; // ends the connections with the test, however it ends
    connect(
        m_view, &QCefView::invokeMethod, &listener,
        [&order](int, qlonglong, const QString& method, const QVariantList&) { order << method; });
    connect(m_view, &QCefView::loadEnd, &listener,
            [&order](int, qlonglong, bool, int) { order << QStringLiteral("end"); });
    // Captures the warnings logged during this test, checked at the end.
    const LogCapture warnings;
    // The handshake races the load end; several loads give the race its chances.
    const int loads = 8;
    // Each navigation waits for its own end before the next starts, so loads never overlap and the
    // i-th 'end' belongs to the i-th load.
    for (int i = 1; i <= loads; ++i) {
        m_view->navigateToUrl(url);
        QTRY_COMPARE_WITH_TIMEOUT(order.count(QStringLiteral("end")), i, 20000);
    }

    // For /bridge the expected list has 16 entries, 'hello' then 'end' eight times. The other rows
    // expect eight 'end' entries alone.
    QStringList expected;
    for (int i = 0; i < loads; ++i) {
        expected << (calls ? QStringList{"hello", "end"} : QStringList{"end"});
    }
    QCOMPARE(order, expected);
    // Released by the page's bridge or its absence, not by the time limit.
    QCOMPARE(warnings.Lines(QtWarningMsg).filter("did not connect"), QStringList());
}

void TestQCefView::sameDocumentNavigationKeepsTheBridge()
{
    QVERIFY(LoadAndWait(m_view, Url(QStringLiteral("/bridge"))));
    QSignalSpy starts(m_view, &QCefView::loadStart);
    QSignalSpy ends(m_view, &QCefView::loadEnd);
    QSignalSpy calls(m_view, &QCefView::invokeMethod);
    // A jump within the document: no new document, so no new bridge handshake either.
    m_view->navigateToUrl(Url(QStringLiteral("/bridge")).toString() + "#part");
    QTest::qWait(500);
    // Any start that happened within the 500 ms must be matched by an end.
    QCOMPARE(ends.count(), starts.count());

    QCefEvent event(QStringLiteral("ping"));
    event.setArguments({7});
    QVERIFY(m_view->broadcastEvent(event));
    // The 'pong' can only come through the bridge that the first load set up.
    QTRY_COMPARE_WITH_TIMEOUT(calls.count(), 1, 3000);
    QCOMPARE(calls.first().at(2).toString(), QStringLiteral("pong"));
}

void TestQCefView::pageConsoleAndUserAgent()
{
    QSignalSpy console(m_view, &QCefView::consoleMessage);
    QVERIFY(LoadAndWait(m_view, Url(QStringLiteral("/bridge"))));
    QTRY_VERIFY_WITH_TIMEOUT(!console.isEmpty(), 10000);
    // Only console.log writes to the console on this page, so the first message is the user-agent
    // line.
    QCOMPARE(console.first().at(0).toString(), QStringLiteral("agent:") + kUserAgent);
}

void TestQCefView::newWindowReachesHook()
{
    QVERIFY(LoadAndWait(m_view, Url(QStringLiteral("/open"))));
    QTRY_COMPARE_WITH_TIMEOUT(m_view->newBrowsers.size(), 1, 10000);
    QCOMPARE(QUrl(m_view->newBrowsers.first()), Url(QStringLiteral("/target")));
    // The window request reached the hook, but nothing ever fetched its address.
    QCOMPARE(Hits(QStringLiteral("/target")), 0);
}

// window.open('') never navigates: each request once kept a page, and a loop of them grew the
// program by gigabytes.
void TestQCefView::windowsAskedForInALoopDoNotPileUp()
{
    // Registered while the server runs. The page asks for an empty window every 5 ms for as long
    // as it stays loaded.
    m_server.On("/open-loop", TestServer::Reply(200, Html("<script>setInterval(function () {"
                                                           " window.open(''); }, 5);</script>")
                                                          .toStdString(),
                                                "text/html; charset=utf-8"));
    QVERIFY(LoadAndWait(m_view, Url(QStringLiteral("/open-loop"))));
    int most = 0;
    QElapsedTimer timer;
    timer.start();
    // Samples every 50 ms for 20 s. most keeps the highest pending count seen, and the failure
    // message prints it.
    while (timer.elapsed() < 20000) {
        QTest::qWait(50);
        most = std::max(most, CefPage::PendingWindows());
        QVERIFY2(CefPage::PendingWindows() <= 1, qPrintable(QString::number(most)));
    }
    // The loop did ask: one request waited at a time.
    QCOMPARE(most, 1);
    // Leaving the page must drop its waiting request. Empty-address requests never reach
    // onNewBrowser.
    QVERIFY(LoadAndWait(m_view, Url(QStringLiteral("/ok"))));
    QTRY_COMPARE_WITH_TIMEOUT(CefPage::PendingWindows(), 0, 10000);
    QCOMPARE(m_view->newBrowsers, QStringList());
}

void TestQCefView::untrustedDocumentOpensNoWindow()
{
    // Only m_server's origin is trusted. The address is given with a path, which originOf reduces
    // to the origin.
    RestrictBridgeTo({Url(QStringLiteral("/")).toString()});
    m_other.On("/open", TestServer::Reply(200, Html("<script>window.open('/target');"
                                                     "setInterval(function () {"
                                                     " window.open(''); }, 5);</script>")
                                                    .toStdString(),
                                          "text/html; charset=utf-8"));
    // m_other's /open asks for /target once and then keeps asking for empty windows, all from an
    // untrusted document.
    QVERIFY(LoadAndWait(m_view, QUrl(QString::fromStdString(m_other.Url("/open")))));
    // 20 samples, 50 ms apart: for about a second, no request from this document is left pending.
    for (int i = 0; i < 20; ++i) {
        QTest::qWait(50);
        QCOMPARE(CefPage::PendingWindows(), 0);
    }
    QCOMPARE(m_view->newBrowsers, QStringList());
    // The platform's own page still may.
    QVERIFY(LoadAndWait(m_view, Url(QStringLiteral("/open"))));
    QTRY_COMPARE_WITH_TIMEOUT(m_view->newBrowsers.size(), 1, 10000);
}

void TestQCefView::downloadReachesHookAndIsNotSaved()
{
    // Removes any file left from an earlier run, so the exists check at the end concerns this run
    // only.
    const QString folder = m_context->profile()->downloadPath();
    const QString saved = folder + QStringLiteral("/report.bin");
    QFile::remove(saved);

    // A download need not bring loadEnd, so the test waits on the hook instead of using
    // LoadAndWait.
    m_view->navigateToUrl(Url(QStringLiteral("/download")).toString());
    QTRY_COMPARE_WITH_TIMEOUT(m_view->downloads.size(), 1, 20000);
    QCOMPARE(QUrl(m_view->downloads.first()), Url(QStringLiteral("/download")));
    QCOMPARE(m_view->suggestedName, QStringLiteral("report.bin"));
    // Gives a save that must not happen 500 ms to show up.
    QTest::qWait(500);
    QVERIFY(!QFile::exists(saved));
}

void TestQCefView::disabledCacheRefetches()
{
    // Each load in a view of its own, as a forced reload does: a view's renderer keeps an
    // in-memory copy of what its pages used, which only the HTTP cache settings don't reach.
    const auto loadInNewView = [this](const QString& path, bool disableCache) {
        QCefSetting setting;
        // A stack view, destroyed when the lambda returns, so each call gets a view of its own.
        QCefView view(QString(), &setting);
        view.show();
        if (disableCache) {
            view.setCacheDisabled(true);
            view.clearHttpCache();
        }
        return LoadAndWait(&view, Url(path));
    };
    // Earlier tests may already have fetched the script, so the counts are relative to this
    // baseline.
    const int before = Hits(QStringLiteral("/cached.js"));
    QVERIFY(loadInNewView(QStringLiteral("/uses-script?1"), false));
    QVERIFY(loadInNewView(QStringLiteral("/uses-script?2"), false));
    // The different queries make distinct documents. ?1 fetches the script once, and ?2 gets it
    // from the HTTP cache under max-age=3600, giving before + 1.
    QCOMPARE(Hits(QStringLiteral("/cached.js")), before + 1);

    // With the cache disabled and cleared, the script is fetched again, giving before + 2.
    QVERIFY(loadInNewView(QStringLiteral("/uses-script?3"), true));
    QCOMPARE(Hits(QStringLiteral("/cached.js")), before + 2);
    m_view->setCacheDisabled(false);
    QVERIFY(loadInNewView(QStringLiteral("/uses-script?4"), false));
    // A fresh view with caching left on makes no further fetch, so the count stays at before + 2.
    QCOMPARE(Hits(QStringLiteral("/cached.js")), before + 2);
}

void TestQCefView::historyAndFavicon()
{
    // The spy exists before both loads, because the icon reports arrive around the load ends.
    QSignalSpy icons(m_view, &QCefView::faviconURLChanged);
    QVERIFY(LoadAndWait(m_view, Url(QStringLiteral("/ok"))));
    // The first page of a fresh view has no back entry.
    QVERIFY(!m_view->browserCanGoBack());
    QVERIFY(LoadAndWait(m_view, Url(QStringLiteral("/with-icon"))));
    // Earlier reports may carry empty lists, so this waits for the last one to name an icon.
    QTRY_VERIFY_WITH_TIMEOUT(!icons.isEmpty() && !icons.last().at(0).toStringList().isEmpty(),
                             10000);
    QCOMPARE(QUrl(icons.last().at(0).toStringList().first()),
             Url(QStringLiteral("/icon.png")));
    QVERIFY(m_view->browserCanGoBack());
    QVERIFY(!m_view->browserCanGoForward());

    QSignalSpy end(m_view, &QCefView::loadEnd);
    m_view->browserGoBack();
    // Going back returns to /ok, after which a forward entry exists.
    QVERIFY(end.wait(20000));
    QVERIFY(m_view->browserCanGoForward());
}

void TestQCefView::iconListForEveryDocument()
{
    // Two documents without icons: each is reported (with an empty list), so that what
    // follows the history hears of the second one too.
    QSignalSpy icons(m_view, &QCefView::faviconURLChanged);
    QVERIFY(LoadAndWait(m_view, Url(QStringLiteral("/ok"))));
    // Exactly one report for /ok, although the page names no icon.
    QTRY_COMPARE(icons.size(), 1);
    QUrl second = Url(QStringLiteral("/ok"));
    // The query makes a second, distinct document at the same path.
    second.setQuery(QStringLiteral("second"));
    QVERIFY(LoadAndWait(m_view, second));
    QTRY_COMPARE(icons.size(), 2);
    QCOMPARE(icons.last().at(0).toStringList(), QStringList());
    QVERIFY(m_view->browserCanGoBack());
    // One report per document, not one per load event.
    QTest::qWait(300);
    QCOMPARE(icons.size(), 2);
}

void TestQCefView::rightClickReachesTheViewsMenuHandler_data()
{
    QTest::addColumn<int>("policy");
    QTest::addColumn<int>("menus");

    QTest::newRow("default policy calls the handler") << int(Qt::DefaultContextMenu) << 1;
    QTest::newRow("no-menu policy calls nothing") << int(Qt::NoContextMenu) << 0;
}

void TestQCefView::rightClickReachesTheViewsMenuHandler()
{
    QFETCH(int, policy);
    QFETCH(int, menus);

    // The data column holds the policy as an int, so it is cast back here.
    m_view->setContextMenuPolicy(static_cast<Qt::ContextMenuPolicy>(policy));
    QVERIFY(LoadAndWait(m_view, Url(QStringLiteral("/ok"))));
    QVERIFY(QTest::qWaitForWindowExposed(m_view));
    // Clicks the innermost focus proxy, which is the one that receives the mouse. The check goes
    // at most two levels deep.
    QWidget* target = m_view->focusProxy()->focusProxy() ? m_view->focusProxy()->focusProxy()
                                                          : m_view->focusProxy();
    QTRY_VERIFY_WITH_TIMEOUT(target->isVisible(), 5000);
    QTest::mouseClick(target, Qt::RightButton, {}, QPoint(50, 50));
    if (menus > 0) {
        QTRY_COMPARE_WITH_TIMEOUT(m_view->menus, menus, 5000);
    } else {
        // Gives a menu event that must not come one second to arrive.
        QTest::qWait(1000);
        QCOMPARE(m_view->menus, 0);
    }
}

void TestQCefView::focusAndDevTools()
{
    QVERIFY(LoadAndWait(m_view, Url(QStringLiteral("/ok"))));
    QVERIFY(QTest::qWaitForWindowExposed(m_view));
    // The spy exists only after the load, so exactly one focus report must follow activating and
    // focusing the window.
    QSignalSpy focus(m_view, &QCefView::windowGotFocus);
    m_view->activateWindow();
    m_view->setFocus();
    QTRY_COMPARE_WITH_TIMEOUT(focus.count(), 1, 5000);

    // Counts the visible top-level windows titled "Developer Tools".
    const auto toolsWindows = [] {
        int count = 0;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            count += w->isVisible() && w->windowTitle() == QLatin1String("Developer Tools");
        }
        return count;
    };
    // A second showDevTools must not open a second window.
    m_view->showDevTools();
    m_view->showDevTools();
    QCOMPARE(toolsWindows(), 1);
    m_view->closeDevTools();
    QTRY_COMPARE(toolsWindows(), 0);
}

void TestQCefView::destroyedWhileLearningTheStatus()
{
    // After a failed load the view asks the page for the status; the engine answers that
    // question while the view is being destroyed.
    QCefSetting setting;
    // QPointer becomes null once the view is deleted, which QTRY_VERIFY watches.
    QPointer<QCefView> view = new QCefView(QString(), &setting);
    view->show();
    // The engine page inside the view, whose own loadFinished signal the test listens to.
    auto* page = view->findChild<QWebEnginePage*>();
    QVERIFY(page);
    bool failed = false;
    // The test expects this 404 to finish with ok false. The deletion is queued with a zero timer,
    // so it runs after the signal returns, while the view's status question is under way.
    connect(page, &QWebEnginePage::loadFinished, this, [&](bool ok) {
        failed = !ok;
        QTimer::singleShot(0, this, [&] { delete view; });
    });
    view->navigateToUrl(Url(QStringLiteral("/missing-with-body")).toString());
    QTRY_VERIFY_WITH_TIMEOUT(!view, 20000);
    QVERIFY(failed);
    // Leaves 200 ms for late engine replies to arrive after the view is gone.
    QTest::qWait(200);
}

void TestQCefView::RestrictBridgeTo(const QStringList& origins)
{
    // Replaces the current view. cleanup deletes the new one, and the local setting is only read
    // during construction here.
    delete m_view;
    QCefSetting setting;
    setting.setBridgeOrigins(origins);
    m_view = new RecordingView(&setting);
    m_view->resize(640, 480);
    m_view->show();
}

void TestQCefView::backgroundFromTheConfiguration()
{
    // A page that draws nothing shows the configured colour, not white.
    m_view->navigateToUrl(QStringLiteral("about:blank"));
    // Grabs the centre pixel of the 640x480 view and polls for up to 15 s, until the configured
    // colour is drawn.
    QTRY_COMPARE_WITH_TIMEOUT(m_view->grab().toImage().pixelColor(320, 240),
                              QColor(0x10, 0x20, 0x30), 15000);
}

void TestQCefView::originOf_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("origin");

    // Path, query and fragment are dropped; scheme, host and a non-default port remain.
    QTest::newRow("path and query dropped") << "http://127.0.0.1:8750/a/b?t=1#x"
                                            << "http://127.0.0.1:8750";
    // The scheme and host are lowercased, and 443 disappears because it is the default port for
    // https.
    QTest::newRow("default port and capitals") << "HTTPS://Exam.School.ORG:443/"
                                               << "https://exam.school.org";
    // 443 is not http's default port, so it stays in the origin.
    QTest::newRow("port 443 over http is kept") << "http://exam.school.org:443"
                                                << "http://exam.school.org:443";
    QTest::newRow("IPv6 host") << "http://[::1]:81/"
                               << "http://[::1]:81";
    QTest::newRow("local file") << "file:///tmp/page.html"
                                << "file://";
    // The rows from here on expect an empty origin: about, data, ftp, the engine's error scheme,
    // and an address with no scheme.
    QTest::newRow("blank document") << "about:blank" << QString();
    QTest::newRow("data address") << "data:text/html,<p>x</p>" << QString();
    QTest::newRow("other scheme") << "ftp://files.example/x" << QString();
    QTest::newRow("engine error page") << "chrome-error://chromewebdata/" << QString();
    QTest::newRow("not an address") << "exam.school.org" << QString();
}

void TestQCefView::originOf()
{
    QFETCH(QString, url);
    QFETCH(QString, origin);

    QCOMPARE(QCefView::originOf(QUrl(url)), origin);
}

void TestQCefView::bridgeServesTrustedOriginsOnly()
{
    // Written as an address with a path, as a configuration would.
    RestrictBridgeTo({Url(QStringLiteral("/any/page")).toString()});
    const LogCapture warnings;
    QSignalSpy calls(m_view, &QCefView::invokeMethod);

    QVERIFY(LoadAndWait(m_view, QUrl(QString::fromStdString(m_other.Url("/untrusted")))));
    // The page fetches /ran only after its attempts through both routes, so by then every attempt
    // has been made.
    QTRY_COMPARE_WITH_TIMEOUT(Hits(m_other, "/ran"), 1, 10000);
    QCefEvent event(QStringLiteral("ping"));
    event.setArguments({7});
    // broadcastEvent still reports true, although the untrusted page must not receive the event.
    QVERIFY(m_view->broadcastEvent(event));
    QTest::qWait(500);

    // Nothing went either way; one warning for the document, however many calls it made.
    QCOMPARE(calls.count(), 0);
    // No /got fetch means neither the bridge listener nor the channel's eventBroadcast fired on
    // the untrusted page.
    QCOMPARE(Hits(m_other, "/got"), 0);
    // The single expected warning ends with m_other's address as Url("") gives it.
    const QString other = QString::fromStdString(m_other.Url(""));
    QCOMPARE(warnings.Lines(QtWarningMsg).filter("bridge call from an untrusted origin:"),
             QStringList{"bridge call from an untrusted origin: " + other});

    // The platform's page again: its own calls arrive, and the event that waited reaches it.
    QVERIFY(LoadAndWait(m_view, Url(QStringLiteral("/bridge"))));
    // Two calls arrive: the new page's 'hello', then its 'pong' for the event sent while the
    // untrusted page was shown, carrying 7.
    QTRY_COMPARE_WITH_TIMEOUT(calls.count(), 2, 10000);
    QCOMPARE(calls.at(0).at(2).toString(), QStringLiteral("hello"));
    QCOMPARE(calls.at(1).at(2).toString(), QStringLiteral("pong"));
    QCOMPARE(calls.at(1).at(3).toList(), QVariantList{7});
    QCOMPARE(Hits(m_other, "/got"), 0);
}

void TestQCefView::subFramesHaveNoBridge()
{
    // Cleared so that the one-report checks count only this load's requests.
    m_server.ClearRequests();
    m_other.ClearRequests();
    // /frames holds two iframes: the probe on m_server's own origin and the probe on m_other.
    QVERIFY(LoadAndWait(m_view, Url(QStringLiteral("/frames"))));
    // A frame of the page's own origin and one of another.
    for (const TestServer* server : {&m_server, &m_other}) {
        // Each server gets exactly one report, and it must say that the frame sees neither the
        // transport nor CallBridge.
        QTRY_COMPARE_WITH_TIMEOUT(Hits(*server, "/frame-report"), 1, 10000);
        for (const RecordedRequest& request : server->Requests()) {
            if (request.path == "/frame-report") {
                QCOMPARE(QString::fromStdString(request.query),
                         QStringLiteral("transport=false&bridge=undefined"));
            }
        }
    }
}

void TestQCefView::leavingDocumentIsNotTrusted()
{
    // Only m_server's origin is trusted, so m_other's /leaving is untrusted.
    RestrictBridgeTo({Url(QStringLiteral("/")).toString()});
    const LogCapture warnings;
    QSignalSpy calls(m_view, &QCefView::invokeMethod);
    QVERIFY(LoadAndWait(m_view, QUrl(QString::fromStdString(m_other.Url("/leaving")))));
    // Waits until at least one of the leaving page's 'spam' calls has been refused.
    QTRY_VERIFY_WITH_TIMEOUT(
        warnings.Lines(QtWarningMsg).filter("bridge call from an untrusted origin:").size() > 0,
        10000);

    // The view heads for the platform's page, whose address it shows while the other page
    // stays and goes on calling; then the other page is left.
    QVERIFY(LoadAndWait(m_view, Url(QStringLiteral("/slow-bridge"))));
    // During the 1500 ms delay the old page keeps calling 'spam', and it calls 'bye' on pagehide
    // while the view already shows the new address.
    QTRY_VERIFY_WITH_TIMEOUT(!calls.isEmpty(), 10000);
    QTest::qWait(300);
    QStringList methods;
    for (const QList<QVariant>& call : qAsConst(calls)) {
        methods << call.at(2).toString();
    }
    // Only the new page's 'hello' gets through; neither 'spam' nor 'bye' does.
    QCOMPARE(methods, QStringList{"hello"});
}

int main(int argc, char** argv)
{
    // Must be set before the QApplication is constructed, as Qt WebEngine requires.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    // qExec receives the command line, so the QtTest options choosing functions and output still
    // work.
    TestQCefView test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_qcefview.moc"

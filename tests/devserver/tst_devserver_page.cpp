// The devserver's sample platform page in a real browser engine, with a stand-in for the
// client's bridge object that records the page's calls and delivers the client's events.

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include "tests/common/JsonLines.h"
#include "tests/devserver/DevServerProcess.h"

namespace {

// The bridge as the page sees it: invokeMethod(name, ...args) and addEventListener(name, fn).
const char kBridgeStandIn[] = R"(
(function () {
    var listeners = {};
    window.__calls = [];
    window.CallBridge = {
        invokeMethod: function (name) {
            window.__calls.push({ method: String(name),
                                  args: Array.prototype.slice.call(arguments, 1) });
        },
        addEventListener: function (name, fn) {
            (listeners[name] = listeners[name] || []).push(fn);
        }
    };
    window.__emit = function (name) {
        var args = Array.prototype.slice.call(arguments, 1);
        (listeners[name] || []).forEach(function (fn) { fn.apply(window, args); });
        return (listeners[name] || []).length;
    };
})();
)";

QString Compact(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

class TestDevServerPage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void asksForWhatItShows();
    void handsBackWhatItReceives();
    void buttonsSendRequests_data();
    void buttonsSendRequests();
    void dashboardMessagesReachTheClient();

private:
    QVariant Eval(const QString& script);
    // The page's messages to the client so far, parsed.
    QList<QJsonObject> Sent();

    DevServerProcess m_server;
    QWebEngineProfile* m_profile = nullptr;
    QWebEnginePage* m_page = nullptr;
};

void TestDevServerPage::initTestCase()
{
    QVERIFY(m_server.Start());
    m_profile = new QWebEngineProfile(this);
    QWebEngineScript script;
    script.setName(QStringLiteral("bridge"));
    script.setSourceCode(QString::fromLatin1(kBridgeStandIn));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    m_profile->scripts()->insert(script);
    m_page = new QWebEnginePage(m_profile, this);

    QSignalSpy loaded(m_page, &QWebEnginePage::loadFinished);
    m_page->load(QUrl(
        QStringLiteral("http://127.0.0.1:%1/client/release/index.html?t=1").arg(m_server.Port())));
    QVERIFY(loaded.wait(30000));
    QVERIFY(loaded.first().first().toBool());
}

void TestDevServerPage::cleanupTestCase()
{
    delete m_page;
    m_page = nullptr;
    QCOMPARE(m_server.Stop(), 0);
}

QVariant TestDevServerPage::Eval(const QString& script)
{
    QVariant result;
    bool done = false;
    m_page->runJavaScript(script, [&](const QVariant& value) {
        result = value;
        done = true;
    });
    if (!QTest::qWaitFor([&] { return done; }, 10000)) {
        qWarning("no result from: %s", qPrintable(script));
    }
    return result;
}

QList<QJsonObject> TestDevServerPage::Sent()
{
    const QJsonArray calls =
        QJsonDocument::fromJson(
            Eval(QStringLiteral("JSON.stringify(window.__calls)")).toString().toUtf8())
            .array();
    QList<QJsonObject> messages;
    for (const QJsonValue& call : calls) {
        const QJsonObject object = call.toObject();
        const QJsonArray args = object.value("args").toArray();
        // Every call goes to the one native method, with the JSON text as its argument.
        if (object.value("method").toString() != "onWebMessage" || args.size() != 1 ||
            !args.at(0).isString()) {
            messages << QJsonObject{{"bad call", object}};
            continue;
        }
        messages << QJsonDocument::fromJson(args.at(0).toString().toUtf8()).object();
    }
    return messages;
}

void TestDevServerPage::asksForWhatItShows()
{
    const QList<QJsonObject> sent = Sent();
    QCOMPARE(sent.size(), 3);
    QCOMPARE(sent.at(0).value("event").toString(), "initReady");
    QCOMPARE(sent.at(1).value("event").toString(), "getUserInfo");
    QCOMPARE(sent.at(2).value("event").toString(), "getUDeviceList");
    // Requests that expect a reply carry distinct string contexts.
    QVERIFY(sent.at(1).value("context").isString());
    QVERIFY(!sent.at(1).value("context").toString().isEmpty());
    QVERIFY(sent.at(2).value("context").isString());
    QVERIFY(sent.at(1).value("context") != sent.at(2).value("context"));
}

void TestDevServerPage::handsBackWhatItReceives()
{
    const QList<QJsonObject> sent = Sent();
    QVERIFY(sent.size() >= 3);
    const QString userContext = sent.at(1).value("context").toString();
    const QString headPic =
        QStringLiteral("http://127.0.0.1:%1/avatar/10002.png").arg(m_server.Port());
    const QStringList texts{
        Compact({{"event", "getUserInfo"},
                 {"context", userContext},
                 {"version", "1.0.2"},
                 {"data", QJsonObject{{"userId", 10002},
                                      {"nickName", "李华"},
                                      {"userName", "lihua"},
                                      {"headPic", headPic},
                                      {"token", "a.b.c"}}}}),
        Compact({{"event", "getUDeviceList"},
                 {"context", "4"},
                 {"version", "1.0.2"},
                 {"data",
                  QJsonObject{
                      {"devices",
                       QJsonArray{QJsonObject{{"vid", "05ac"}, {"pid", "12a8"}, {"sn", "X1"}},
                                  QJsonObject{{"vid", "0781"}, {"pid", "5581"}, {"sn", ""}}}}}}}),
        Compact({{"event", "onWindowStatusChanged"},
                 {"context", "5"},
                 {"version", "1.0.2"},
                 {"data", QJsonObject{{"status", "blur"}}}}),
        Compact({{"event", "report"},
                 {"context", "6"},
                 {"version", "1.0.2"},
                 {"data", QJsonObject{{"ext2", "WeChat"}}}}),
        QStringLiteral("{not json"),
    };
    for (const QString& text : texts) {
        const QString call =
            QStringLiteral("window.__emit('sendAppMessage', %1)")
                .arg(QString::fromUtf8(
                         QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact))
                         .mid(1)
                         .chopped(1));
        QCOMPARE(Eval(call).toInt(), 1);
    }

    const QString pageLog = m_server.DataFile("page.jsonl");
    QTRY_COMPARE_WITH_TIMEOUT(JsonLines(pageLog).size(), texts.size(), 15000);
    const QList<QJsonObject> lines = JsonLines(pageLog);
    for (int i = 0; i < texts.size(); ++i) {
        QCOMPARE(lines.at(i).value("seq").toInt(), i + 1);
        if (lines.at(i).contains("message")) {
            QCOMPARE(Compact(lines.at(i).value("message").toObject()), texts.at(i));
        } else {
            QCOMPARE(lines.at(i).value("text").toString(), texts.at(i));
        }
    }

    // What the page shows of it.
    QCOMPARE(Eval("document.getElementById('name').textContent").toString(), "李华");
    QCOMPARE(Eval("document.getElementById('avatar').src").toString(), headPic);
    QCOMPARE(Eval("document.getElementById('usb').rows.length").toInt(), 2);
    QVERIFY(
        Eval("document.getElementById('windowStatus').textContent").toString().startsWith("blur"));
    QVERIFY(Eval("document.getElementById('reports').textContent").toString().contains("WeChat"));
}

void TestDevServerPage::buttonsSendRequests_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("event");
    QTest::addColumn<QJsonObject>("data");

    QTest::newRow("full screen on") << "fullOn"
                                    << "onFullScreenChanged" << QJsonObject{{"fullscreen", true}};
    QTest::newRow("full screen off") << "fullOff"
                                     << "onFullScreenChanged" << QJsonObject{{"fullscreen", false}};
    QTest::newRow("show screenshot button")
        << "shotShow"
        << "onScreenshotShowChanged" << QJsonObject{{"show", true}};
    QTest::newRow("hide screenshot button")
        << "shotHide"
        << "onScreenshotShowChanged" << QJsonObject{{"show", false}};
    QTest::newRow("developer tools") << "devTools"
                                     << "showDevTool" << QJsonObject();
    QTest::newRow("external link")
        << "external"
        << "openExternalLink"
        << QJsonObject{{"url", QStringLiteral("http://127.0.0.1:%1/").arg(m_server.Port())}};
    QTest::newRow("logout") << "logout"
                            << "logoutApp" << QJsonObject();
    QTest::newRow("device list") << "usbRefresh"
                                 << "getUDeviceList" << QJsonObject();
}

void TestDevServerPage::buttonsSendRequests()
{
    QFETCH(QString, button);
    QFETCH(QString, event);
    QFETCH(QJsonObject, data);

    const int before = Sent().size();
    Eval(QStringLiteral("document.getElementById('%1').click()").arg(button));
    const QList<QJsonObject> sent = Sent();
    QCOMPARE(sent.size(), before + 1);
    QCOMPARE(sent.last().value("event").toString(), event);
    QCOMPARE(sent.last().value("data").toObject(), data);
    if (event == "getUDeviceList") {
        QVERIFY(!sent.last().value("context").toString().isEmpty());
    }
}

void TestDevServerPage::dashboardMessagesReachTheClient()
{
    const int before = Sent().size();
    const QByteArray message = R"({"event":"getUDeviceList","context":"from-dashboard"})";
    QCOMPARE(Post(m_server.Port(), "/dashboard/page-command", FormOf({{"message", message}})).code,
             200);
    QTRY_COMPARE_WITH_TIMEOUT(Sent().size(), before + 1, 10000);
    QCOMPARE(Sent().last(), QJsonDocument::fromJson(message).object());
}

int main(int argc, char** argv)
{
    // Root cannot run Chromium's sandbox; the GPU is not there.
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS")) {
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox");
    }
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestDevServerPage test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_devserver_page.moc"

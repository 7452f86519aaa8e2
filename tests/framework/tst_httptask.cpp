// HTTP tasks: form encoding, context builders, results, parsing and signals.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QThread>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include "framework/HttpTaskManager.h"
#include "tests/common/TestServer.h"

using gui::HttpTask;
using gui::HttpTaskManager;

namespace {

// Stands in for the application's parse function: JSON objects become the value.
int ParseJson(const std::string& response, QVariantMap& value)
{
    // fromStdString keeps the bytes as they are, and fromJson reads them as UTF-8.
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(response));
    // Arrays, bare values and malformed text all end here with 3 and leave value untouched; the
    // time-out row of postAnswer depends on this.
    if (!doc.isObject()) {
        return 3;
    }
    value = doc.object().toVariantMap();
    return 0;
}

// Builds a parse handle that records which handler ran under "by" and the body it saw under
// "response", then returns a fixed result, so finishedValue can tell which of the three handlers
// the task picked.
gui::HttpParseHandle Tagging(int result, const QString& tag)
{
    return [result, tag](const std::string& response, QVariantMap& value) {
        value.insert(QStringLiteral("by"), tag);
        value.insert(QStringLiteral("response"), QString::fromStdString(response));
        return result;
    };
}

} // namespace

// All cases share one HttpTaskManager and one local TestServer, both set up once in initTestCase;
// Qt Test runs the slots in the order declared, and releaseDuringDownloadReturns restarts the
// manager for the case after it.
class TestHttpTask : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void formParam_data();
    void formParam();
    void variantValuesUseTheirText();
    void getUrl_data();
    void getUrl();
    void builders_data();
    void builders();
    void runResult_data();
    void runResult();
    void finishedValue_data();
    void finishedValue();
    void canceledTaskOnlyExits();

    void downloadProgressComesBeforeFinished();
    void failedDownload();
    void postAnswer_data();
    void postAnswer();
    void cancelStopsRunningTransfer();
    void progressNeverWaitsForTheUiThread();
    void releaseDuringDownloadReturns();
    void fileUploadAndUserAgent();

private:
    // Requests the context and waits for Finished; records the signal order in `events`.
    QList<QVariant> RunToFinish(const HttpTask::HttpContextPtr& context, QStringList& events,
                                int timeoutMs = 10000);

    // Routes are added per case with On, and Requests keeps what each client sent, so a case can
    // inspect the last request's body, headers and files.
    TestServer m_server;
    // Downloads and upload files go here and are deleted with the folder when the test object is
    // destroyed.
    QTemporaryDir m_dir;
};

void TestHttpTask::initTestCase()
{
    // Init must succeed before any Request, or every case that goes through the manager would find
    // nothing to run it.
    QVERIFY(HttpTaskManager::Instance()->Init(1));
    QVERIFY(m_dir.isValid());
    QVERIFY(m_server.Start());
}

void TestHttpTask::cleanupTestCase()
{
    HttpTaskManager::Instance()->Release();
}

void TestHttpTask::cleanup()
{
    // The parse handle is static on HttpTask, so without this reset a handler set by one case
    // would parse the next case's answers.
    HttpTask::SetHttpParseHandle(nullptr);
}

void TestHttpTask::formParam_data()
{
    QTest::addColumn<QStringList>("pairs");
    QTest::addColumn<QString>("encoded");

    QTest::newRow("empty map") << QStringList() << QString();
    QTest::newRow("key order, not insertion order")
        << QStringList{"b", "2", "a", "1", "c", "3"} << "a=1&b=2&c=3";
    QTest::newRow("capitals sort first") << QStringList{"b", "x", "B", "y"} << "B=y&b=x";
    // Keys are written raw while values are percent-encoded: "a b&" stays as it is, "x y&z"
    // becomes x%20y%26z.
    QTest::newRow("space and ampersand encoded in values, not in keys")
        << QStringList{"a b&", "x y&z"} << "a b&=x%20y%26z";
    QTest::newRow("unreserved characters kept")
        << QStringList{"k", "AZaz09-._~"} << "k=AZaz09-._~";
    QTest::newRow("reserved characters upper-case hex")
        << QStringList{"k", "=+/?%#"} << "k=%3D%2B%2F%3F%25%23";
    QTest::newRow("UTF-8 bytes") << QStringList{"name", "张三"} << "name=%E5%BC%A0%E4%B8%89";
    // Trace: "ab", a NUL, then "cd" is five characters; encoding stops at the NUL, giving k=ab.
    QTest::newRow("value cut at a zero character")
        << QStringList{"k", QString::fromUtf8("ab\0cd", 5)} << "k=ab";
    QTest::newRow("empty value") << QStringList{"k", ""} << "k=";
}

void TestHttpTask::formParam()
{
    QFETCH(QStringList, pairs);
    QFETCH(QString, encoded);

    QMap<QString, QString> params;
    // Pairs are read two at a time, so an odd last entry is dropped, and a repeated key keeps its
    // last value because QMap::insert replaces.
    for (int i = 0; i + 1 < pairs.size(); i += 2) {
        params.insert(pairs.at(i), pairs.at(i + 1));
    }
    QCOMPARE(HttpTask::CreateUrlFormParam(params), encoded);
}

void TestHttpTask::variantValuesUseTheirText()
{
    // Each value goes through its text form, so 12, true and 1.5 are written as 12, true and 1.5,
    // then encoded like strings and sorted by key.
    const QVariantMap params{{"n", 12}, {"t", true}, {"s", "a b"}, {"d", 1.5}};
    QCOMPARE(HttpTask::CreateUrlFormParam(params), QStringLiteral("d=1.5&n=12&s=a%20b&t=true"));
}

void TestHttpTask::getUrl_data()
{
    QTest::addColumn<QVariantMap>("params");
    QTest::addColumn<QString>("url");

    QTest::newRow("empty map keeps the question mark") << QVariantMap() << "http://h/p?";
    QTest::newRow("parameters appended")
        << QVariantMap{{"b", "x"}, {"a", "1"}} << "http://h/p?a=1&b=x";
}

void TestHttpTask::getUrl()
{
    QFETCH(QVariantMap, params);
    QFETCH(QString, url);

    QCOMPARE(HttpTask::CreateGetUrl(QStringLiteral("http://h/p"), params), url);
    QMap<QString, QString> texts;
    for (auto it = params.constBegin(); it != params.constEnd(); ++it) {
        texts.insert(it.key(), it.value().toString());
    }
    // Both overloads, the variant map and the text map, must build the same URL from the same
    // pairs.
    QCOMPARE(HttpTask::CreateGetUrl(QStringLiteral("http://h/p"), texts), url);
}

void TestHttpTask::builders_data()
{
    QTest::addColumn<int>("which");
    QTest::addColumn<int>("method");
    QTest::addColumn<QString>("contentType");
    QTest::addColumn<QString>("postData");
    QTest::addColumn<QString>("filePath");

    // The stored content type includes the header name; the file post differs by a space after the
    // colon, and the rows keep that text exactly.
    const QString form = "Content-Type:application/x-www-form-urlencoded;charset=UTF-8";
    QTest::newRow("get") << 0 << 1 << form << QString() << QString();
    QTest::newRow("post text") << 1 << 2 << "Content-Type:application/json;charset=UTF-8"
                               << "{\"a\":1}" << QString();
    QTest::newRow("post text map") << 2 << 2 << form << "a=1&b=x%20y" << QString();
    QTest::newRow("post variant map") << 3 << 2 << form << "a=1&b=x%20y" << QString();
    // File posts and downloads carry their path in filePath, not postData; a download stores no
    // content type at all.
    QTest::newRow("post file") << 4 << 3 << "Content-Type: multipart/form-data" << QString()
                               << "/tmp/f.jpg";
    QTest::newRow("download") << 5 << 4 << QString() << QString() << "/tmp/pkg.bin";
}

void TestHttpTask::builders()
{
    QFETCH(int, which);
    QFETCH(int, method);
    QFETCH(QString, contentType);
    QFETCH(QString, postData);
    QFETCH(QString, filePath);

    const QString url = QStringLiteral("https://api.example/x");
    HttpTask::HttpContextPtr context;
    switch (which) {
    case 0:
        context = HttpTask::CreateGetContext(url);
        break;
    case 1:
        context = HttpTask::CreatePostContext(url, QStringLiteral("{\"a\":1}"));
        break;
    case 2:
        context = HttpTask::CreatePostContext(
            url, QMap<QString, QString>{{"b", "x y"}, {"a", "1"}});
        break;
    case 3:
        context = HttpTask::CreatePostContext(url, QVariantMap{{"b", "x y"}, {"a", 1}});
        break;
    case 4:
        context = HttpTask::CreatePostFileContext(url, filePath);
        break;
    default:
        context = HttpTask::CreateDownloadContext(url, filePath);
        break;
    }
    QCOMPARE(context->url, url);
    QCOMPARE(context->method, method);
    QCOMPARE(context->contentType, contentType);
    QCOMPARE(context->postData, postData);
    QCOMPARE(context->filePath, filePath);
    // Every builder gives the same defaults: timeout 5, connect timeout 3, and cancel cleared.
    QCOMPARE(context->timeout, 5);
    QCOMPARE(context->connectTimeout, 3);
    QVERIFY(!context->cancel);
}

void TestHttpTask::runResult_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("result");

    QTest::newRow("handler succeeds") << 0 << 0;
    QTest::newRow("handler fails") << 1 << 4;
    QTest::newRow("canceled while running") << 2 << 1;
    QTest::newRow("no context") << 3 << 4;
    QTest::newRow("context of another kind") << 4 << 4;
}

void TestHttpTask::runResult()
{
    QFETCH(int, kind);
    QFETCH(int, result);

    auto context = HttpTask::CreateGetContext(QStringLiteral("http://unused.invalid/"));
    // Stands in for the network: Run calls requestHandle directly, and the returned boolean and
    // the cancel flag decide the result, so no server is needed.
    context->requestHandle = [kind](const HttpTask::HttpContextPtr& self) {
        if (kind == 2) {
            self->cancel = true;
        }
        return kind == 0;
    };
    HttpTask task(context);
    if (kind == 3) {
        // A null context, or a plain Task::Context that is not an HTTP one, gives 4, the same as a
        // failed handler.
        task.SetContext(nullptr);
    } else if (kind == 4) {
        task.SetContext(std::make_shared<gui::Task::Context>());
    }
    task.Run();
    QCOMPARE(task.GetResult(), result);
    // IsStop holds after Run in every row, whether it succeeded, failed or was cancelled.
    QVERIFY(task.IsStop());
}

void TestHttpTask::finishedValue_data()
{
    QTest::addColumn<QString>("handlers");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("filePath");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("by");

    // The handler string says which parse handles are installed; whatever ok is, the first present
    // in the order custom, request, global parses the body and its result is the one reported.
    QTest::newRow("custom parse first") << "custom,request,global" << true << QString() << 11
                                        << "custom";
    QTest::newRow("request parse second") << "request,global" << true << QString() << 12
                                          << "request";
    QTest::newRow("global parse last") << "global" << false << QString() << 13 << "global";
    // With no parse handle the task's own result is reported: 4 here, because the handler returns
    // false.
    QTest::newRow("no parse: the task's result") << "" << false << QString() << 4 << QString();
    // A file request that succeeds skips every parse handle and reports result 0 with {file:
    // path}.
    QTest::newRow("file request done: the file, no parse")
        << "global" << true << "/tmp/x.bin" << 0 << QString();
    QTest::newRow("file request failed: nothing") << "global" << false << "/tmp/x.bin" << 4
                                                  << QString();
}

void TestHttpTask::finishedValue()
{
    QFETCH(QString, handlers);
    QFETCH(bool, ok);
    QFETCH(QString, filePath);
    QFETCH(int, result);
    QFETCH(QString, by);

    auto context = HttpTask::CreateGetContext(QStringLiteral("http://unused.invalid/"));
    context->filePath = filePath;
    // Every row writes the same body, so the chosen handler's recorded response can be checked
    // against it.
    context->requestHandle = [ok](const HttpTask::HttpContextPtr& self) {
        self->response = "body text";
        return ok;
    };
    if (handlers.contains("custom")) {
        context->customParseHandle = Tagging(11, "custom");
    }
    if (handlers.contains("request")) {
        context->parseHandle = Tagging(12, "request");
    }
    if (handlers.contains("global")) {
        HttpTask::SetHttpParseHandle(Tagging(13, "global"));
    }

    // Unlike runResult, this goes through the manager, which emits Finished; the spies are waited
    // on with an event loop, so attaching them right after Request still catches the signal.
    const gui::HttpTaskPtr task = HttpTaskManager::Instance()->Request(context);
    QSignalSpy finished(task.get(), &HttpTask::Finished);
    QSignalSpy exited(task.get(), &gui::Task::Exited);
    QVERIFY(finished.wait(2000));
    // Exactly one Exited is required, and waiting for it also keeps the next case from starting
    // while this task still holds the worker.
    QTRY_COMPARE(exited.count(), 1);

    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().at(0).toInt(), result);
    const QVariantMap value = finished.first().at(1).toMap();
    if (!by.isEmpty()) {
        QCOMPARE(value.value("by").toString(), by);
        QCOMPARE(value.value("response").toString(), QStringLiteral("body text"));
    } else if (!filePath.isEmpty() && ok) {
        QCOMPARE(value, (QVariantMap{{"file", filePath}}));
    } else {
        QVERIFY(value.isEmpty());
    }
}

void TestHttpTask::canceledTaskOnlyExits()
{
    HttpTask::SetHttpParseHandle(ParseJson);
    // The worker is kept busy, so the task is still queued when it is cancelled.
    std::atomic<bool> open{false};
    auto blocker = HttpTask::CreateGetContext(QStringLiteral("http://unused.invalid/"));
    // Spins until the test opens the gate, holding the worker inside this task so the next request
    // stays queued.
    blocker->requestHandle = [&open](const HttpTask::HttpContextPtr&) {
        while (!open) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    };
    HttpTaskManager::Instance()->Request(blocker);
    std::atomic<bool> ran{false};
    auto context = HttpTask::CreateGetContext(QStringLiteral("http://unused.invalid/"));
    context->requestHandle = [&ran](const HttpTask::HttpContextPtr&) {
        ran = true;
        return true;
    };
    const gui::HttpTaskPtr task = HttpTaskManager::Instance()->Request(context);
    QSignalSpy finished(task.get(), &HttpTask::Finished);
    QSignalSpy exited(task.get(), &gui::Task::Exited);
    // Cancel arrives while the task is still queued behind the blocker; opening the gate
    // afterwards lets the worker reach it.
    HttpTaskManager::Instance()->Cancel(task);
    open = true;

    QVERIFY(exited.wait(2000));
    // The extra wait gives a late Finished, or a second Exited, time to be counted.
    QTest::qWait(200);
    QCOMPARE(exited.count(), 1);
    QCOMPARE(finished.count(), 0);
    // The handler never ran, so a task cancelled in the queue is dropped before its request
    // starts.
    QVERIFY(!ran);
}

QList<QVariant> TestHttpTask::RunToFinish(const HttpTask::HttpContextPtr& context,
                                          QStringList& events, int timeoutMs)
{
    const gui::HttpTaskPtr task = HttpTaskManager::Instance()->Request(context);
    QObject scope; // ends the connections before `events` goes
    connect(task.get(), &HttpTask::Progress, &scope, [&events](double, double) {
        if (QThread::currentThread() == qApp->thread()) {
            events << "Progress";
        }
    });
    connect(task.get(), &HttpTask::ProgressValue, &scope, [&events](double) {
        events << "ProgressValue";
    });
    QSignalSpy finished(task.get(), &HttpTask::Finished);
    connect(task.get(), &HttpTask::Finished, &scope, [&events] { events << "Finished"; });
    // On a time-out the empty list makes the callers' value(0) and value(1) reads yield empty
    // variants, which then fail their comparisons.
    if (!finished.wait(timeoutMs)) {
        return {};
    }
    return finished.first();
}

void TestHttpTask::downloadProgressComesBeforeFinished()
{
    const size_t size = 1 << 20;
    // 1 << 20 = 1048576 bytes, sent in pieces of 64 * 1024 = 65536 bytes, which is sixteen pieces.
    m_server.On("/package.bin", m_server.Stream(size, 64 * 1024, 1));
    const QString path = m_dir.filePath("package.bin");
    QStringList events;
    const QList<QVariant> finished = RunToFinish(
        HttpTask::CreateDownloadContext(QString::fromStdString(m_server.Url("/package.bin")), path),
        events);
    QCOMPARE(finished.value(0).toInt(), 0);
    QCOMPARE(finished.value(1).toMap(), (QVariantMap{{"file", path}}));
    QCOMPARE(QFileInfo(path).size(), qint64(size));
    QVERIFY(events.size() >= 3);
    QCOMPARE(events.last(), QStringLiteral("Finished"));
    // The first reports are Progress then ProgressValue, and Finished comes last; more pairs may
    // fall between them.
    QCOMPARE(events.mid(0, 2), (QStringList{"Progress", "ProgressValue"}));
}

void TestHttpTask::failedDownload()
{
    // A download that breaks off ends with 4 and an empty value, and no file is left at the path.
    m_server.On("/broken.bin", TestServer::DropMidBody(100000, 1000));
    const QString path = m_dir.filePath("broken.bin");
    QStringList events;
    const QList<QVariant> finished = RunToFinish(
        HttpTask::CreateDownloadContext(QString::fromStdString(m_server.Url("/broken.bin")), path),
        events);
    QCOMPARE(finished.value(0).toInt(), 4);
    QCOMPARE(finished.value(1).toMap(), QVariantMap());
    QVERIFY(!QFile::exists(path));
}

void TestHttpTask::postAnswer_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<int>("result");
    QTest::addColumn<QVariantMap>("value");

    QTest::newRow("JSON answer") << 200 << QByteArray(R"({"code":200})") << 0 << 0
                                 << QVariantMap{{"code", 200}};
    // Status 500 is not a failure here: the body still reaches ParseJson and the result is 0.
    QTest::newRow("status 500 with a JSON body: the body is parsed")
        << 500 << QByteArray(R"({"code":500,"msg":"busy"})") << 0 << 0
        << QVariantMap{{"code", 500}, {"msg", "busy"}};
    // The reply is held 2500 ms against the context's timeout of 1 set below, so the request
    // fails; ParseJson gets the error text, finds no object and returns 3 with an empty value.
    QTest::newRow("time-out: the error text is not JSON")
        << 200 << QByteArray(R"({"code":200})") << 2500 << 3 << QVariantMap();
}

void TestHttpTask::postAnswer()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, delayMs);
    QFETCH(int, result);
    QFETCH(QVariantMap, value);

    HttpTask::SetHttpParseHandle(ParseJson);
    const TestServer::Handler reply =
        TestServer::Reply(status, body.toStdString(), "application/json");
    m_server.On("/post", delayMs > 0 ? m_server.Delayed(delayMs, reply) : reply);
    auto context = HttpTask::CreatePostContext(QString::fromStdString(m_server.Url("/post")),
                                               QStringLiteral("{\"q\":1}"));
    context->timeout = 1;
    QStringList events;
    const QList<QVariant> finished = RunToFinish(context, events);
    QCOMPARE(finished.value(0).toInt(), result);
    QCOMPARE(finished.value(1).toMap(), value);
    // A short POST produces no progress on the UI thread, only Finished.
    QCOMPARE(events, QStringList{"Finished"});
    // The server must receive the post text byte for byte.
    QCOMPARE(m_server.Requests().back().body, std::string("{\"q\":1}"));
}

void TestHttpTask::cancelStopsRunningTransfer()
{
    // A body that never ends unless the client gives up.
    m_server.On("/endless.bin", m_server.Stream(size_t(1) << 40, 16 * 1024, 20));
    const QString path = m_dir.filePath("endless.bin");
    auto context =
        HttpTask::CreateDownloadContext(QString::fromStdString(m_server.Url("/endless.bin")), path);
    // A long timeout keeps the endless transfer from ending on its own before Cancel arrives.
    context->timeout = 600;
    const gui::HttpTaskPtr task = HttpTaskManager::Instance()->Request(context);
    QSignalSpy progress(task.get(), &HttpTask::Progress);
    QSignalSpy finished(task.get(), &HttpTask::Finished);
    QSignalSpy exited(task.get(), &gui::Task::Exited);
    // The first Progress proves the transfer is running, not queued, when Cancel comes.
    QVERIFY(progress.wait(5000));

    HttpTaskManager::Instance()->Cancel(task);
    QVERIFY(exited.wait(5000));
    // A cancelled running transfer still emits Exited but never Finished, records Cancelled as its
    // result and deletes the partial file.
    QCOMPARE(finished.count(), 0);
    QCOMPARE(task->GetResult(), int(HttpTask::Cancelled));
    QVERIFY(!QFile::exists(path));
}

void TestHttpTask::progressNeverWaitsForTheUiThread()
{
    const size_t size = 1 << 20;
    m_server.On("/busy.bin", m_server.Stream(size, 64 * 1024, 1));
    const QString path = m_dir.filePath("busy.bin");
    const gui::HttpTaskPtr task = HttpTaskManager::Instance()->Request(
        HttpTask::CreateDownloadContext(QString::fromStdString(m_server.Url("/busy.bin")), path));
    QList<QPair<double, double>> progress;
    QStringList events;
    QObject scope;
    connect(task.get(), &HttpTask::Progress, &scope, [&](double now, double total) {
        progress.append({now, total});
        events << "Progress";
    });
    connect(task.get(), &HttpTask::ProgressValue, &scope,
            [&events](double) { events << "ProgressValue"; });
    connect(task.get(), &HttpTask::Finished, &scope, [&events] { events << "Finished"; });

    // The UI thread is busy for the whole download: the worker must finish it all the same.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Sleeps instead of running the event loop, so signals queued for the UI thread pile up while
    // the worker goes on; IsStop is polled directly from this thread.
    while (!task->IsStop() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    QVERIFY(task->IsStop());

    // Every report made meanwhile comes as one, with the last value, before Finished.
    QTRY_VERIFY(events.contains("Finished"));
    // Once the event loop runs again, the reports that piled up arrive as a single Progress, a
    // single ProgressValue and then Finished.
    QCOMPARE(events, (QStringList{"Progress", "ProgressValue", "Finished"}));
    // That single Progress carries the final values, both 1048576.
    QCOMPARE(progress.last(), qMakePair(double(size), double(size)));
    QCOMPARE(QFileInfo(path).size(), qint64(size));
}

void TestHttpTask::releaseDuringDownloadReturns()
{
    m_server.On("/endless.bin", m_server.Stream(size_t(1) << 40, 16 * 1024, 20));
    auto context = HttpTask::CreateDownloadContext(
        QString::fromStdString(m_server.Url("/endless.bin")), m_dir.filePath("endless.bin"));
    context->timeout = 600;
    const gui::HttpTaskPtr task = HttpTaskManager::Instance()->Request(context);
    QSignalSpy progress(task.get(), &HttpTask::Progress);
    QSignalSpy finished(task.get(), &HttpTask::Finished);
    QVERIFY(progress.wait(5000));

    // As at exit: Release on the UI thread, whose event loop has ended. A hang here would
    // leave the process running for ever, so a watchdog turns it into a failure.
    std::mutex mutex;
    std::condition_variable returned;
    bool released = false;
    // wait_for with a predicate ignores spurious wake-ups and returns false only if released is
    // still unset after 20 seconds.
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(mutex);
        if (!returned.wait_for(lock, std::chrono::seconds(20), [&] { return released; })) {
            qFatal("Release did not return during a download");
        }
    });
    HttpTaskManager::Instance()->Release();
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The flag is set under the mutex, so the watchdog cannot check it and then sleep past the
        // notify.
        released = true;
    }
    returned.notify_one();
    watchdog.join();

    QCOMPARE(task->GetResult(), int(HttpTask::Cancelled));
    QTest::qWait(300);
    // The pause gives a queued Finished time to arrive if one had been posted.
    QCOMPARE(finished.count(), 0);
    QVERIFY(!QFile::exists(m_dir.filePath("endless.bin")));
    // Init again, so that fileUploadAndUserAgent, which runs after this case, still has a manager.
    QVERIFY(HttpTaskManager::Instance()->Init(1));
}

void TestHttpTask::fileUploadAndUserAgent()
{
    // The bytes include a zero, so the length is sizeof minus the terminator rather than strlen.
    static const char picture[] = "\xFF\xD8 picture bytes \x00\x01";
    const QString path = m_dir.filePath("screen.jpg");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(picture, sizeof(picture) - 1);
    file.close();

    // The agent is given with its "User-Agent: " prefix, but the server must see only the value;
    // it is cleared right after the request so later requests are not affected.
    HttpTask::SetUserAgent(QStringLiteral("User-Agent: lumetra/1.0.2"));
    m_server.On("/upload", TestServer::Reply(200, R"({"code":200})", "application/json"));
    QStringList events;
    const QList<QVariant> finished = RunToFinish(
        HttpTask::CreatePostFileContext(QString::fromStdString(m_server.Url("/upload")), path),
        events);
    HttpTask::SetUserAgent(QString());
    QCOMPARE(finished.value(0).toInt(), 0);

    const RecordedRequest request = m_server.Requests().back();
    QCOMPARE(request.Header("User-Agent"), std::string("lumetra/1.0.2"));
    // The upload arrives as a multipart part named file, carrying the file's base name and its
    // exact bytes.
    const httplib::MultipartFormData* part = request.File("file");
    QVERIFY(part);
    QCOMPARE(part->filename, std::string("screen.jpg"));
    QCOMPARE(part->content, std::string(picture, sizeof(picture) - 1));
}

QTEST_MAIN(TestHttpTask)

#include "tst_httptask.moc"

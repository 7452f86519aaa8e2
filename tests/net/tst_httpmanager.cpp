/*
 * Tests HttpManager and HttpTask against a local TestServer. Each test builds an HttpClient for a
 * served path and hands it to the manager, or starts the task directly, then reads what the
 * callback reported through an Outcome. The /flaky route answers 500 while a shared atomic counter
 * stays positive, so each data row can set how many tries a request takes before it succeeds. The
 * /slow route streams a body that does not end, so the cancel tests always catch a transfer still
 * in flight. initTestCase creates the manager singleton, init checks it again before each test,
 * and cleanupTestCase destroys it.
 */
#include <atomic>
#include <mutex>
#include <string>

#include <QRegularExpression>
#include <QSemaphore>
#include <QtTest>

#include <curl/curl.h>
#include <pthread.h>

#include "net/http_client.h"
#include "tests/common/TestServer.h"
#include "tests/net/nettest.h"

namespace {

// What the callbacks of one request reported; they run on the request's thread.
struct Outcome
{
    // The semaphore is released only after the lock scope ends, so a test that wakes on done and
    // then takes the mutex sees every field of this call.
    void Record(bool ok, int code, const std::string& text, void* data)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++calls;
            success = ok;
            responseCode = code;
            response = text;
            userData = data;
            // Stored so a test can check that the callback ran on the request's own thread and not
            // on the test thread.
            thread = pthread_self();
        }
        done.release();
    }
    HttpTask::Callback Callback()
    {
        // The lambda holds a raw this, so the Outcome must outlive the request; every test keeps
        // it on the stack and does not return before the callback has run.
        return [this](bool ok, int code, const std::string& text, void* data) {
            Record(ok, code, text, data);
        };
    }

    std::mutex mutex;
    // Starts at zero, and each callback adds one permit.
    QSemaphore done;
    int calls = 0;
    bool success = false;
    int responseCode = 0;
    std::string response;
    void* userData = nullptr;
    pthread_t thread = 0;
};

// One way of stopping a running task per row of cancelStopsRunningRequest_data; the rows store it
// as an int.
enum Canceller
{
    ByCancel,
    ByRemove,
    ByRemoveTask,
    ByClear,
    ByDestory,
    ByDeletingTheTask,
};

} // namespace

class TestHttpManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void instanceAndDestory();
    void requestCallsBack_data();
    void requestCallsBack();
    void cancelStopsRunningRequest_data();
    void cancelStopsRunningRequest();
    void waitForStartedTask();

private:
    TestServer m_server;
    // Written by the test thread and counted down on the server's thread, hence atomic.
    std::atomic<int> m_busyAnswers{0};
};

void TestHttpManager::initTestCase()
{
    HttpManager::Instance();
    // Answers 500 "busy" while m_busyAnswers is above 0, counting it down, then 200 "done".
    m_server.On("/flaky", [this](const httplib::Request&, httplib::Response& response) {
        // fetch_sub returns the value before the decrement. With 2: the first request sees 2 and
        // gets 500, the second sees 1 and gets 500, the third sees 0 and gets 200 "done". Later
        // requests push the counter below zero and keep getting 200.
        if (m_busyAnswers.fetch_sub(1) > 0) {
            response.status = 500;
            response.set_content("busy", "text/plain");
        } else {
            response.status = 200;
            response.set_content("done", "text/plain");
        }
    });
    m_server.On("/slow", m_server.Stream(size_t(1) << 40, 16 * 1024, 20));
    QVERIFY(m_server.Start());
}

void TestHttpManager::init()
{
    // Resets the server's request log so RequestCount counts only this test's tries.
    m_server.ClearRequests();
    // The Destory row of the cancel test leaves no manager, so Instance creates a fresh one here
    // before the next test.
    QVERIFY(HttpManager::Instance());
}

void TestHttpManager::cleanupTestCase()
{
    HttpManager::Destory();
}

void TestHttpManager::instanceAndDestory()
{
    HttpManager::Destory();
    QCOMPARE(HttpManager::manager, nullptr);
    HttpManager::Destory(); // nothing left to release

    // Set up before Instance so the single creation line, which carries curl_version(), is
    // captured.
    LogCapture log;
    HttpManager* manager = HttpManager::Instance();
    QVERIFY(manager);
    QCOMPARE(HttpManager::manager, manager);
    QCOMPARE(HttpManager::Instance(), manager);
    QCOMPARE(log.Texts("HttpManager"),
             QList<QByteArray>{"curl version:" + QByteArray(curl_version())});

    HttpManager::Destory();
    QCOMPARE(HttpManager::manager, nullptr);
    QVERIFY(HttpManager::Instance());
}

void TestHttpManager::requestCallsBack_data()
{
    QTest::addColumn<int>("busyAnswers");
    QTest::addColumn<int>("retryCount");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("responseCode");
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<int>("tries");

    // Each row gives busy answers, retry count, the expected ok, code and body, and the tries the
    // server must see. For example, "retries run out" gets two 500s from two tries and reports the
    // last "busy".
    QTest::newRow("success") << 0 << 1 << true << 200 << QByteArray("done") << 1;
    QTest::newRow("error status, one try") << 5 << 1 << false << 500 << QByteArray("busy") << 1;
    QTest::newRow("retried until success") << 2 << 3 << true << 200 << QByteArray("done") << 3;
    QTest::newRow("retries run out") << 2 << 2 << false << 500 << QByteArray("busy") << 2;
    QTest::newRow("retry count 0 means one try")
        << 2 << 0 << false << 500 << QByteArray("busy") << 1;
    QTest::newRow("negative retry count means one try")
        << 2 << -3 << false << 500 << QByteArray("busy") << 1;
}

void TestHttpManager::requestCallsBack()
{
    QFETCH(int, busyAnswers);
    QFETCH(int, retryCount);
    QFETCH(bool, ok);
    QFETCH(int, responseCode);
    QFETCH(QByteArray, response);
    QFETCH(int, tries);

    m_busyAnswers = busyAnswers;
    HttpManager* manager = HttpManager::Instance();
    Outcome outcome;
    int marker = 0;
    auto* client = new HttpClient(m_server.Url("/flaky"), HTTP_GET, nullptr);
    pthread_t id = 0;
    // A retry count of 1 goes through Request. Every other count builds an HttpTask with
    // SetRetryCount and goes through RequestTask. Both paths return the id of the thread that runs
    // the request.
    if (retryCount == 1) {
        id = manager->Request(client, outcome.Callback(), &marker);
    } else {
        auto* task = new HttpTask(client, outcome.Callback(), &marker);
        task->SetRetryCount(retryCount);
        // Counts below 2 read back as 1, so -3 and 0 give 1 while 3 stays 3. That is why the last
        // two rows expect a single try.
        QCOMPARE(task->GetRetryCount(), retryCount < 2 ? 1 : retryCount);
        id = manager->RequestTask(task);
    }
    QVERIFY(id != 0);

    // Waits up to 30 s for the one callback.
    QVERIFY(outcome.done.tryAcquire(1, 30000));
    std::lock_guard<std::mutex> lock(outcome.mutex);
    QCOMPARE(outcome.calls, 1);
    QCOMPARE(outcome.success, ok);
    QCOMPARE(outcome.responseCode, responseCode);
    QCOMPARE(B(outcome.response), response);
    QCOMPARE(outcome.userData, static_cast<void*>(&marker));
    QVERIFY(pthread_equal(outcome.thread, id));
    QVERIFY(!pthread_equal(outcome.thread, pthread_self()));
    // QTRY because the manager may drop the task only after the callback has returned.
    QTRY_VERIFY(!manager->IsExist(id));
    // Each try is one request at the server, so this count equals the attempts made.
    QCOMPARE(m_server.RequestCount(), tries);
}

void TestHttpManager::cancelStopsRunningRequest_data()
{
    QTest::addColumn<int>("canceller");
    QTest::newRow("Cancel") << int(ByCancel);
    QTest::newRow("Remove") << int(ByRemove);
    QTest::newRow("RemoveTask") << int(ByRemoveTask);
    QTest::newRow("Clear") << int(ByClear);
    QTest::newRow("Destory") << int(ByDestory);
    QTest::newRow("deleting the task") << int(ByDeletingTheTask);
}

// The body never ends on its own; each way of cancelling must abort the transfer (code 42 or
// 23 in the log; a flag that went unheeded would end in a time-out, code 28), call back once
// with (false, -1, "") and return only when the thread is done with the task.
void TestHttpManager::cancelStopsRunningRequest()
{
    QFETCH(int, canceller);

    HttpManager* manager = HttpManager::Instance();
    Outcome outcome;
    int marker = 0;
    auto* client = new HttpClient(m_server.Url("/slow"), HTTP_GET, nullptr);
    client->timeout = 60;
    auto* task = new HttpTask(client, outcome.Callback(), &marker);
    // With retries allowed, a cancel that was mistaken for a failure would retry and push
    // RequestCount above 1.
    task->SetRetryCount(3);

    LogCapture log;
    pthread_t id = 0;
    // Here the task runs without the manager, so deleting it is the only thing that can stop it.
    if (canceller == ByDeletingTheTask) {
        QVERIFY(task->Start());
        id = task->GetThreadId();
    } else {
        id = manager->RequestTask(task);
        QVERIFY(manager->IsExist(id));
    }
    QVERIFY(id != 0);
    // Waits until the server has the request, so the cancel hits a running transfer and not one
    // that has not started.
    QVERIFY(m_server.WaitForRequests(1, 30000));

    switch (canceller) {
    case ByCancel:
        manager->Cancel(id);
        break;
    case ByRemove:
        manager->Remove(id);
        break;
    case ByRemoveTask:
        manager->RemoveTask(task);
        break;
    case ByClear:
        manager->Clear();
        break;
    case ByDestory:
        HttpManager::Destory();
        QCOMPARE(HttpManager::manager, nullptr);
        break;
    default:
        delete task;
        break;
    }

    {
        // Checked without any wait: each canceller must have returned only after the callback ran.
        std::lock_guard<std::mutex> lock(outcome.mutex);
        QCOMPARE(outcome.calls, 1);
        QCOMPARE(outcome.success, false);
        QCOMPARE(outcome.responseCode, -1);
        QCOMPARE(outcome.response, std::string());
        QCOMPARE(outcome.userData, static_cast<void*>(&marker));
    }
    // After ByDestory there is no manager to ask.
    if (HttpManager::manager) {
        QVERIFY(!HttpManager::manager->IsExist(id));
    }
    QCOMPARE(m_server.RequestCount(), 1); // no retry after a cancel
    // Exactly one transfer error is logged, and its code must show an abort rather than a
    // time-out.
    const QList<QByteArray> errors = log.Texts("ReleaseCurl");
    QCOMPARE(errors.size(), 1);
    QVERIFY2(QRegularExpression(R"(^\[http\]:request http error, code:(42|23), )")
                 .match(QString::fromUtf8(errors.front()))
                 .hasMatch(),
             errors.front().constData());
}

// A task run without the manager: Wait returns once the callback has run.
void TestHttpManager::waitForStartedTask()
{
    // Earlier rows can leave the counter at any value, so it is reset to make the first answer 200
    // "done".
    m_busyAnswers = 0;
    Outcome outcome;
    HttpTask task(new HttpClient(m_server.Url("/flaky"), HTTP_GET, nullptr), outcome.Callback(),
                  nullptr);
    QVERIFY(task.Start());
    // Wait blocks until the task's thread is finished, so IsRunning is already false on the next
    // line.
    task.Wait();
    QVERIFY(!task.IsRunning());
    std::lock_guard<std::mutex> lock(outcome.mutex);
    QCOMPARE(outcome.calls, 1);
    QCOMPARE(outcome.success, true);
    QCOMPARE(outcome.response, std::string("done"));
}

QTEST_GUILESS_MAIN(TestHttpManager)
#include "tst_httpmanager.moc"

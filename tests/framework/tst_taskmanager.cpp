// The task queue, its workers and the completion signals on the UI thread.

#include <chrono>
#include <mutex>
#include <thread>

#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include "framework/TaskManager.h"

namespace {

// What the tasks of one test did, in the order they did it.
struct Journal
{
    std::mutex mutex;
    QStringList ran;
    QAtomicInt running = 0;

    void Add(const QString& name)
    {
        std::lock_guard<std::mutex> lock(mutex);
        ran << name;
    }
    QStringList Ran()
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A list of its own: a shared one would be grown in place by the worker once this
        // copy is gone, and Qt's reference count is read without ordering.
        return QStringList(ran.cbegin(), ran.cend());
    }
};

// Records its run and, if given a gate, waits in Run until the test opens it.
class GateTask final : public gui::Task
{
public:
    GateTask(const QString& name, Journal* journal, QSemaphore* gate = nullptr)
        : m_name(name), m_journal(journal), m_gate(gate)
    {
        SetContext(std::make_shared<Context>());
    }

    void Run() override
    {
        SetStatus(Running);
        ++m_journal->running;
        if (m_gate) {
            m_gate->acquire();
        }
        m_journal->Add(m_name);
        --m_journal->running;
        SetStatus(Stopped);
    }

private:
    QString m_name;
    Journal* m_journal;
    QSemaphore* m_gate;
};

gui::TaskPtr Make(const QString& name, Journal* journal, QSemaphore* gate = nullptr)
{
    return std::make_shared<GateTask>(name, journal, gate);
}

// Works until its cancel flag is set, as a transfer does, but gives up after 10 s.
class CancellableTask final : public gui::Task
{
public:
    explicit CancellableTask(Journal* journal) : m_journal(journal)
    {
        SetContext(std::make_shared<Context>());
    }

    void Run() override
    {
        SetStatus(Running);
        ++m_journal->running;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!IsCancel() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        m_journal->Add(IsCancel() ? "stopped by its cancel flag" : "ran to its end");
        --m_journal->running;
        SetStatus(Stopped);
    }

private:
    Journal* m_journal;
};

// Holds the calling thread without handling its events, as a busy UI thread would, until
// `done` holds or 10 s have passed.
template <typename Done> bool HoldUntil(Done done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

} // namespace

class TestTaskManager : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void queueOrderAndFrontFlag();
    void doneThenExitedOnUiThread();
    void cancel_data();
    void cancel();
    void cancelBeforeCompletionIsDelivered_data();
    void cancelBeforeCompletionIsDelivered();
    void idleWorkerTakesNewTasksInOrder();
    void workerCountFromThreadPool();
    void releaseWithoutWorkersReturns();
    void releaseCancelsWaitingTasksAndInitRestarts();
    void releaseStopsTheRunningTask();
    void releaseGivesUpOnATaskThatIgnoresCancel();
    void idsAreUniqueAndUnknownCancelsAreHarmless();

private:
    gui::TaskManager* m_manager = nullptr;
    Journal m_journal;
    QSemaphore m_gate;
};

void TestTaskManager::init()
{
    m_manager = new gui::TaskManager();
    m_journal.ran.clear();
}

void TestTaskManager::cleanup()
{
    // Let any gated task finish before the workers are stopped.
    m_gate.release(100);
    m_manager->Release();
    QTest::qWait(50);
    delete m_manager;
    m_gate.acquire(m_gate.available());
}

void TestTaskManager::queueOrderAndFrontFlag()
{
    QVERIFY(m_manager->Init(1));
    m_manager->Start(Make("blocker", &m_journal, &m_gate), false);
    QTRY_COMPARE(m_journal.running.loadRelaxed(), 1);

    m_manager->Start(Make("first", &m_journal), false);
    m_manager->Start(Make("second", &m_journal), false);
    m_manager->Start(Make("jumps the queue", &m_journal), true);
    m_manager->Start(nullptr, true);
    m_gate.release();

    QTRY_COMPARE(m_journal.Ran().size(), 4);
    QCOMPARE(m_journal.Ran(),
             (QStringList{"blocker", "jumps the queue", "first", "second"}));
}

void TestTaskManager::doneThenExitedOnUiThread()
{
    QVERIFY(m_manager->Init(1));
    const gui::TaskPtr task = Make("task", &m_journal);
    QStringList events;
    QObject scope; // ends the connections before the captured locals go
    connect(m_manager, &gui::TaskManager::TaskDone, &scope, [&](gui::TaskPtr done) {
        QCOMPARE(done, task);
        QCOMPARE(QThread::currentThread(), qApp->thread());
        QVERIFY(task->IsStop());
        events << "TaskDone";
    });
    connect(task.get(), &gui::Task::Exited, &scope, [&] {
        QCOMPARE(QThread::currentThread(), qApp->thread());
        events << "Exited";
    });
    m_manager->Start(task, false);
    QTRY_COMPARE(events.size(), 2);
    QCOMPARE(events, (QStringList{"TaskDone", "Exited"}));
}

void TestTaskManager::cancel_data()
{
    QTest::addColumn<bool>("whileRunning");
    QTest::addColumn<QStringList>("ran");

    QTest::newRow("while queued: never runs") << false << QStringList{"blocker"};
    QTest::newRow("while running: run completes") << true << QStringList{"target"};
}

void TestTaskManager::cancel()
{
    QFETCH(bool, whileRunning);
    QFETCH(QStringList, ran);

    QVERIFY(m_manager->Init(1));
    QSignalSpy done(m_manager, &gui::TaskManager::TaskDone);
    const gui::TaskPtr target = Make("target", &m_journal, whileRunning ? &m_gate : nullptr);
    QSignalSpy exited(target.get(), &gui::Task::Exited);
    if (!whileRunning) {
        m_manager->Start(Make("blocker", &m_journal, &m_gate), false);
    }
    m_manager->Start(target, false);
    QTRY_COMPARE(m_journal.running.loadRelaxed(), 1);

    m_manager->Cancel(target->GetId());
    QVERIFY(target->IsCancel());
    m_gate.release();

    QTRY_COMPARE(exited.count(), 1);
    QTest::qWait(250);
    QCOMPARE(exited.count(), 1);
    QCOMPARE(m_journal.Ran(), ran);
    for (const QList<QVariant>& args : qAsConst(done)) {
        QVERIFY(args.at(0).value<gui::TaskPtr>() != target);
    }
}

void TestTaskManager::cancelBeforeCompletionIsDelivered_data()
{
    QTest::addColumn<bool>("byId");

    QTest::newRow("by id") << true;
    QTest::newRow("by task") << false;
}

void TestTaskManager::cancelBeforeCompletionIsDelivered()
{
    QFETCH(bool, byId);

    QVERIFY(m_manager->Init(1));
    QSignalSpy done(m_manager, &gui::TaskManager::TaskDone);
    const gui::TaskPtr task = Make("answered", &m_journal);
    QSignalSpy exited(task.get(), &gui::Task::Exited);
    m_manager->Start(task, false);
    // The run ends while this thread is busy: its completion waits in the event queue.
    QVERIFY(HoldUntil([&] { return task->IsStop(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    // The caller no longer wants the answer, as a dialog's reload does.
    if (byId) {
        m_manager->Cancel(task->GetId());
    } else {
        m_manager->Cancel(task);
    }
    QVERIFY(exited.wait(2000));
    QCOMPARE(done.count(), 0);
    QCOMPARE(m_journal.Ran(), QStringList{"answered"});

    // Once delivered, the task is forgotten: a late cancel reaches nothing.
    const gui::TaskPtr next = Make("next", &m_journal);
    QSignalSpy nextExited(next.get(), &gui::Task::Exited);
    m_manager->Start(next, false);
    QVERIFY(nextExited.wait(2000));
    m_manager->Cancel(next->GetId());
    QVERIFY(!next->IsCancel());
    QCOMPARE(done.count(), 1);
}

void TestTaskManager::idleWorkerTakesNewTasksInOrder()
{
    QVERIFY(m_manager->Init(1));
    // Long enough for the worker to be asleep on an empty queue.
    QTest::qWait(250);
    QStringList events;
    QObject scope;
    connect(m_manager, &gui::TaskManager::TaskDone, &scope,
            [&events](gui::TaskPtr task) { events << "done " + QString::number(task->GetId()); });
    QList<gui::TaskPtr> tasks;
    QStringList expected;
    for (int i = 0; i < 5; ++i) {
        tasks << Make(QString::number(i), &m_journal);
        expected << "done " + QString::number(tasks.last()->GetId());
        m_manager->Start(tasks.last(), false);
    }
    QTRY_COMPARE(events.size(), 5);
    QCOMPARE(events, expected);
    QCOMPARE(m_journal.Ran(), (QStringList{"0", "1", "2", "3", "4"}));
}

void TestTaskManager::workerCountFromThreadPool()
{
    const int saved = QThreadPool::globalInstance()->maxThreadCount();
    QThreadPool::globalInstance()->setMaxThreadCount(3);
    QVERIFY(m_manager->Init(0));
    QVERIFY(m_manager->Init(0));
    QThreadPool::globalInstance()->setMaxThreadCount(saved);

    for (int i = 0; i < 4; ++i) {
        m_manager->Start(Make(QString::number(i), &m_journal, &m_gate), false);
    }
    QTRY_COMPARE(m_journal.running.loadRelaxed(), 3);
    // A second Init started no workers: the fourth task still waits.
    QTest::qWait(300);
    QCOMPARE(m_journal.running.loadRelaxed(), 3);
    m_gate.release(4);
    QTRY_COMPARE(m_journal.Ran().size(), 4);
}

void TestTaskManager::releaseWithoutWorkersReturns()
{
    m_manager->Release();
    QVERIFY(m_manager->Init(1));
    m_manager->Release();
    m_manager->Release();
}

void TestTaskManager::releaseCancelsWaitingTasksAndInitRestarts()
{
    QVERIFY(m_manager->Init(1));
    m_manager->Start(Make("blocker", &m_journal, &m_gate), false);
    QTRY_COMPARE(m_journal.running.loadRelaxed(), 1);
    const gui::TaskPtr waiting = Make("waiting", &m_journal);
    m_manager->Start(waiting, false);

    // Release waits for the worker of the running task. The gate opens from another thread,
    // as Release holds the UI thread.
    std::thread opener([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        m_gate.release();
    });
    m_manager->Release();
    opener.join();
    QVERIFY(waiting->IsCancel());
    QCOMPARE(m_journal.Ran(), QStringList{"blocker"});

    QVERIFY(m_manager->Init(1));
    m_manager->Start(Make("after restart", &m_journal), false);
    QTRY_COMPARE(m_journal.Ran(), (QStringList{"blocker", "after restart"}));
}

void TestTaskManager::releaseStopsTheRunningTask()
{
    QVERIFY(m_manager->Init(1));
    QSignalSpy done(m_manager, &gui::TaskManager::TaskDone);
    const gui::TaskPtr task = std::make_shared<CancellableTask>(&m_journal);
    m_manager->Start(task, false);
    QTRY_COMPARE(m_journal.running.loadRelaxed(), 1);

    // As at exit: the event loop has ended, nothing else will stop the task.
    m_manager->Release();
    QCOMPARE(m_journal.Ran(), QStringList{"stopped by its cancel flag"});
    QVERIFY(task->IsCancel());
    QTest::qWait(200);
    QCOMPARE(done.count(), 0);
}

void TestTaskManager::releaseGivesUpOnATaskThatIgnoresCancel()
{
    QVERIFY(m_manager->Init(1));
    const gui::TaskPtr stuck = Make("stuck", &m_journal, &m_gate);
    m_manager->Start(stuck, false);
    QTRY_COMPARE(m_journal.running.loadRelaxed(), 1);

    QTest::ignoreMessage(QtWarningMsg,
                         "TaskManager release: a task ignores its cancel flag, its worker is left "
                         "behind");
    m_manager->Release();
    QVERIFY(stuck->IsCancel());
    QCOMPARE(m_journal.Ran(), QStringList());

    // The worker leaves once its task does. A second Release waits for it as for any worker
    // (the count of live workers includes it), so the manager outlives it.
    m_gate.release();
    QTRY_COMPARE(m_journal.Ran(), QStringList{"stuck"});
    QVERIFY(m_manager->Init(1));
    m_manager->Release();
}

void TestTaskManager::idsAreUniqueAndUnknownCancelsAreHarmless()
{
    const gui::TaskPtr a = Make("a", &m_journal);
    const gui::TaskPtr b = Make("b", &m_journal);
    QCOMPARE(b->GetId(), a->GetId() + 1);
    QVERIFY(a->IsIdle());

    m_manager->Cancel(b->GetId() + 1000);
    m_manager->Cancel(gui::TaskPtr());
    QVERIFY(!a->IsCancel());
    a->Cancel();
    QCOMPARE(a->GetStatus(), gui::Task::Canceled);
}

QTEST_MAIN(TestTaskManager)

#include "tst_taskmanager.moc"

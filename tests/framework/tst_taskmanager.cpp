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
        return ran;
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
    void workerCountFromThreadPool();
    void releaseWithoutWorkersReturns();
    void releaseCancelsWaitingTasksAndInitRestarts();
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

    // The running task is not canceled and finishes; Release waits for its worker. The gate
    // opens from another thread, as Release holds the UI thread.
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

#include "framework/TaskManager.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <QList>
#include <QMetaObject>
#include <QThreadPool>
#include <QtDebug>

namespace gui {

namespace {

// The longest an idle worker sleeps; Start wakes it at once.
constexpr std::chrono::milliseconds kIdlePoll(100);
// How long Release waits for the workers. An HTTP transfer notices its cancel flag within
// about a second; a task that ignores it is not worth a hung exit.
constexpr std::chrono::milliseconds kReleaseWait(2000);

} // namespace

struct TaskManager::Impl
{
    explicit Impl(TaskManager* manager) : owner(manager) {}

    void Run(quint64 ownGeneration);
    void Proc(quint64 ownGeneration);
    TaskPtr TakeFirst();

    TaskManager* owner;
    std::atomic<bool> running{false};
    // Counts Init calls. A worker that Release gave up on may still be running when Init
    // starts new ones; it sees that it belongs to an older generation and leaves, so it never
    // takes the new workers' tasks.
    std::atomic<quint64> generation{0};
    // A standard mutex rather than QMutex, so that the thread sanitizer sees the locking.
    std::mutex mutex;
    // Wakes idle workers when a task is queued or the workers are stopped.
    std::condition_variable wake;
    // Live workers, of every generation: 0 means all have left.
    std::atomic<int> threadCount{0};
    QList<TaskPtr> queue;
    std::map<quint64, TaskPtr> tasks;
};

void TaskManager::Impl::Run(quint64 ownGeneration)
{
    const auto current = [this, ownGeneration] {
        return running.load() && generation.load() == ownGeneration;
    };
    while (current()) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait_for(lock, kIdlePoll, [&] { return !queue.isEmpty() || !current(); });
        }
        Proc(ownGeneration);
    }
    // Logged before the count drops: once it is 0, Release may return and the process may
    // end, so the worker must touch nothing after it.
    qInfo("TaskManager release thread stop");
    --threadCount;
}

TaskPtr TaskManager::Impl::TakeFirst()
{
    std::lock_guard<std::mutex> lock(mutex);
    return queue.isEmpty() ? TaskPtr() : queue.takeFirst();
}

void TaskManager::Impl::Proc(quint64 ownGeneration)
{
    while (generation.load() == ownGeneration) {
        TaskPtr task = TakeFirst();
        if (!task) {
            break;
        }
        if (!task->IsCancel()) {
            task->Run();
            QMetaObject::invokeMethod(
                owner,
                [owner = owner, task] {
                    if (!task->IsCancel()) {
                        emit owner->TaskDone(task);
                    }
                },
                Qt::QueuedConnection);
        }
        // The task stays cancellable by id until its completion has been delivered: a caller
        // that cancels it in between must not receive its answer. The last reference goes
        // with this call, so the task object ends on its own thread, not on the worker.
        QMetaObject::invokeMethod(
            owner,
            [this, task = std::move(task)] {
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    tasks.erase(task->GetId());
                }
                emit task->Exited();
            },
            Qt::QueuedConnection);
    }
}

TaskManager::TaskManager() : m_impl(std::make_unique<Impl>(this))
{
    qRegisterMetaType<TaskPtr>("TaskPtr");
}

TaskManager::~TaskManager() = default;

bool TaskManager::Init(int threads)
{
    if (m_impl->running.load()) {
        return true;
    }
    const quint64 generation = ++m_impl->generation;
    m_impl->running.store(true);
    if (threads <= 0) {
        threads = QThreadPool::globalInstance()->maxThreadCount();
    }
    for (int i = 0; i < threads; ++i) {
        ++m_impl->threadCount;
        std::thread([impl = m_impl.get(), generation] { impl->Run(generation); }).detach();
    }
    qInfo("TaskManager init");
    return true;
}

void TaskManager::Release()
{
    if (!m_impl->running.load()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_impl->mutex);
        // The running tasks too: a download would otherwise hold the exit up to its time limit.
        for (const auto& entry : m_impl->tasks) {
            entry.second->Cancel();
        }
        m_impl->queue.clear();
        m_impl->tasks.clear();
        // Under the lock, so that no worker can test it and then miss the wake-up.
        m_impl->running.store(false);
    }
    m_impl->wake.notify_all();
    // The completions the workers post are not waited for: the event loop may have ended.
    const auto deadline = std::chrono::steady_clock::now() + kReleaseWait;
    while (m_impl->threadCount.load() > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (m_impl->threadCount.load() == 0) {
        qInfo("TaskManager release thread exit");
    } else {
        qWarning("TaskManager release: a task ignores its cancel flag, its worker is left behind");
    }
    qInfo("TaskManager release");
}

void TaskManager::Start(const TaskPtr& task, bool front)
{
    if (!task) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_impl->mutex);
        if (front) {
            m_impl->queue.prepend(task);
        } else {
            m_impl->queue.append(task);
        }
        m_impl->tasks[task->GetId()] = task;
    }
    m_impl->wake.notify_one();
}

void TaskManager::Cancel(quint64 id)
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    const auto it = m_impl->tasks.find(id);
    if (it != m_impl->tasks.end()) {
        it->second->Cancel();
    }
}

void TaskManager::Cancel(const TaskPtr& task)
{
    if (task) {
        Cancel(task->GetId());
    }
}

void TaskManager::Clear()
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    // Running tasks stay in the map, so that they can still be cancelled by id.
    for (const TaskPtr& task : qAsConst(m_impl->queue)) {
        task->Cancel();
        m_impl->tasks.erase(task->GetId());
    }
    m_impl->queue.clear();
}

void TaskManager::Done(const TaskPtr& task)
{
    if (task && !task->IsCancel()) {
        emit TaskDone(task);
    }
}

} // namespace gui

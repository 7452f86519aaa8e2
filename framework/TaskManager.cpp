#include "framework/TaskManager.h"

#include <sched.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include <QList>
#include <QMetaObject>
#include <QThreadPool>
#include <QtDebug>

namespace gui {

struct TaskManager::Impl
{
    explicit Impl(TaskManager* manager) : owner(manager) {}

    void Run();
    void Proc();
    TaskPtr TakeFirst();

    TaskManager* owner;
    std::atomic<bool> exited{false};
    std::atomic<bool> running{false};
    // A standard mutex rather than QMutex, so that the thread sanitizer sees the locking.
    std::mutex mutex;
    std::atomic<int> threadCount{0};
    QList<TaskPtr> queue;
    std::map<quint64, TaskPtr> tasks;
};

void TaskManager::Impl::Run()
{
    while (running.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Proc();
    }
    // Logged before the count drops: once `exited` is set, Release may return and the
    // process may end, so the worker must touch nothing after it.
    qInfo("TaskManager release thread stop");
    if (--threadCount == 0) {
        exited.store(true);
    }
}

TaskPtr TaskManager::Impl::TakeFirst()
{
    std::lock_guard<std::mutex> lock(mutex);
    return queue.isEmpty() ? TaskPtr() : queue.takeFirst();
}

void TaskManager::Impl::Proc()
{
    while (TaskPtr task = TakeFirst()) {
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
        QMetaObject::invokeMethod(owner, [task] { emit task->Exited(); }, Qt::QueuedConnection);

        std::lock_guard<std::mutex> lock(mutex);
        tasks.erase(task->GetId());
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
    m_impl->exited.store(false);
    m_impl->running.store(true);
    if (threads <= 0) {
        threads = QThreadPool::globalInstance()->maxThreadCount();
    }
    for (int i = 0; i < threads; ++i) {
        ++m_impl->threadCount;
        std::thread([impl = m_impl.get()] { impl->Run(); }).detach();
    }
    qInfo("TaskManager init");
    return true;
}

void TaskManager::Release()
{
    if (!m_impl->running.load()) {
        return;
    }
    Clear();
    m_impl->running.store(false);
    // Init always starts at least one worker, so the last one to leave sets `exited`.
    while (!m_impl->exited.load()) {
        sched_yield();
    }
    qInfo("TaskManager release thread exit");
    qInfo("TaskManager release");
}

void TaskManager::Start(const TaskPtr& task, bool front)
{
    if (!task) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    if (front) {
        m_impl->queue.prepend(task);
    } else {
        m_impl->queue.append(task);
    }
    m_impl->tasks[task->GetId()] = task;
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
    for (const TaskPtr& task : qAsConst(m_impl->queue)) {
        task->Cancel();
    }
    m_impl->queue.clear();
    m_impl->tasks.clear();
}

void TaskManager::Done(const TaskPtr& task)
{
    if (task && !task->IsCancel()) {
        emit TaskDone(task);
    }
}

} // namespace gui

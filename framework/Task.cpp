/*
 * Holds a task's shared state behind a private implementation. Id, result and status are atomics
 * that any thread reads without locking, while the message and the context share one mutex. Cancel
 * sets both the context's flag, which the running code polls, and the status.
 */
#include "framework/Task.h"

#include <mutex>

namespace gui {

struct Task::Impl
{
    quint64 id = 0;
    // Guards msg and context, which are read from the worker while the UI thread may set them.
    mutable std::mutex mutex;
    QString msg;
    std::shared_ptr<Context> context;
    std::atomic<int> result{0};
    std::atomic<int> status{Idle};
};

Task::Task() : m_impl(std::make_unique<Impl>())
{
    // Process-wide counter, incremented before use: the first task gets 1, so no task ever has id
    // 0.
    static std::atomic<quint64> s_id{0};
    m_impl->id = ++s_id;
}

Task::~Task() = default;

quint64 Task::GetId() const
{
    return m_impl->id;
}

std::shared_ptr<Task::Context> Task::GetContext() const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->context;
}

void Task::SetContext(const std::shared_ptr<Context>& context)
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->context = context;
}

int Task::GetResult() const
{
    return m_impl->result.load();
}

void Task::SetResult(int result)
{
    m_impl->result.exchange(result);
}

Task::Status Task::GetStatus() const
{
    return static_cast<Status>(m_impl->status.load());
}

void Task::SetStatus(Status status)
{
    m_impl->status.exchange(status);
}

QString Task::GetErrorMsg() const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->msg;
}

void Task::SetMsg(const QString& msg)
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->msg = msg;
}

bool Task::IsCancel() const
{
    // The shared_ptr is copied under the lock, so the context stays alive while its flag is read
    // even if SetContext replaces it meanwhile.
    const std::shared_ptr<Context> context = GetContext();
    return context && context->cancel.load();
}

bool Task::IsIdle() const
{
    return GetStatus() == Idle;
}

bool Task::IsRuning() const
{
    return GetStatus() == Running;
}

bool Task::IsStop() const
{
    return GetStatus() == Stopped;
}

void Task::Cancel()
{
    // Without a context only the status changes, and IsCancel keeps answering false.
    if (const std::shared_ptr<Context> context = GetContext()) {
        context->cancel.store(true);
    }
    SetStatus(Canceled);
}

} // namespace gui

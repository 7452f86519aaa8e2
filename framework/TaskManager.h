#pragma once

#include <memory>

#include <QObject>

#include "framework/Task.h"

namespace gui {

// A queue of tasks drained by worker threads. Completion comes back on the manager's
// thread: TaskDone (unless the task was canceled), then the task's Exited.
class TaskManager : public QObject
{
    Q_OBJECT

public:
    TaskManager();
    ~TaskManager() override;

    // Starts `threads` workers (0 or less: as many as Qt's global thread pool allows).
    // Returns true, also when already started.
    bool Init(int threads);
    // Cancels every task, the running ones included, stops the workers and waits for them
    // (at most 2 s, for a task that ignores its cancel flag). Never waits for the event loop,
    // so it may be called after it has ended; no TaskDone follows. Call before destruction.
    void Release();
    // Queues the task, at the front when `front` is true, and wakes an idle worker. A null
    // task is ignored.
    void Start(const TaskPtr& task, bool front);
    // Also reaches a task whose run has ended but whose completion has not been delivered
    // yet: its TaskDone is then suppressed.
    void Cancel(quint64 id);
    void Cancel(const TaskPtr& task);
    // Cancels and forgets every queued task; a running one finishes and can still be
    // cancelled.
    void Clear();
    void Done(const TaskPtr& task);

signals:
    void TaskDone(TaskPtr task);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace gui

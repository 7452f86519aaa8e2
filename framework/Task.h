#pragma once

#include <atomic>
#include <memory>

#include <QMetaType>
#include <QObject>
#include <QString>

namespace gui {

// A unit of work that runs on a worker thread of a TaskManager and reports back on the
// thread the task object lives on (the UI thread).
class Task : public QObject
{
    Q_OBJECT

public:
    // The data a task works on; concrete tasks derive their own. `cancel` is handed to the
    // code that must stop early, which polls it from the worker thread.
    struct Context
    {
        virtual ~Context() = default;
        std::atomic<bool> cancel{false};
    };

    enum Status {
        Idle = 0,
        Canceled = 1,
        Running = 2,
        Stopped = 3,
    };

    Task();
    ~Task() override;

    quint64 GetId() const;
    std::shared_ptr<Context> GetContext() const;
    void SetContext(const std::shared_ptr<Context>& context);
    int GetResult() const;
    void SetResult(int result);
    Status GetStatus() const;
    void SetStatus(Status status);
    QString GetErrorMsg() const;
    void SetMsg(const QString& msg);

    // The context's cancel flag; false without a context.
    bool IsCancel() const;
    bool IsIdle() const;
    bool IsRuning() const;
    bool IsStop() const;
    void Cancel();

    // Runs on a worker thread.
    virtual void Run() = 0;

signals:
    void Exited();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

using TaskPtr = std::shared_ptr<Task>;

} // namespace gui

Q_DECLARE_METATYPE(gui::TaskPtr)

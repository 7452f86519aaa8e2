#pragma once

#include "framework/HttpTask.h"
#include "framework/TaskManager.h"
#include "util/Singleton.h"

namespace gui {

// The process-wide manager of HTTP tasks: queues requests and, back on the UI thread,
// turns each finished task into its Finished signal.
class HttpTaskManager final : public TaskManager, public util::Singleton<HttpTaskManager>
{
    Q_OBJECT

public:
    // Queues a task for the context at the back. It may start at once, but its signals come
    // through the UI thread's event queue, so connections made right after this are in time.
    HttpTaskPtr Request(const HttpTask::HttpContextPtr& context);
    static void SetHttpParseHandle(const HttpParseHandle& handle);

private slots:
    void OnDone(TaskPtr task);

private:
    friend class util::Singleton<HttpTaskManager>;
    HttpTaskManager();
};

} // namespace gui

/*
 * Starts HttpTasks through the TaskManager base. On its TaskDone signal it turns each finished
 * task into a result code and a value map, emitted as that task's Finished signal.
 */
#include "framework/HttpTaskManager.h"

namespace gui {

HttpTaskManager::HttpTaskManager()
{
    connect(this, &TaskManager::TaskDone, this, &HttpTaskManager::OnDone);
}

HttpTaskPtr HttpTaskManager::Request(const HttpTask::HttpContextPtr& context)
{
    auto task = std::make_shared<HttpTask>(context);
    Start(task, false);
    return task;
}

void HttpTaskManager::SetHttpParseHandle(const HttpParseHandle& handle)
{
    s_parseHandle = handle;
}

void HttpTaskManager::OnDone(TaskPtr task)
{
    auto* httpTask = qobject_cast<HttpTask*>(task.get());
    if (!httpTask) {
        return;
    }
    const auto context = std::dynamic_pointer_cast<HttpTask::HttpContext>(task->GetContext());
    QVariantMap value;
    int result = task->GetResult();
    // A task with a file path (a download or a file upload) reports only that path, and only on
    // success; its response text is not parsed.
    if (context && !context->filePath.isEmpty()) {
        if (result == HttpTask::Success) {
            value.insert(QStringLiteral("file"), context->filePath);
        }
    } else if (context) {
        // The context's custom handle comes first, then its own handle, then the process-wide one;
        // with none of them the result stays the task's own code.
        const HttpParseHandle& parse = context->customParseHandle ? context->customParseHandle
                                       : context->parseHandle   ? context->parseHandle
                                                                : s_parseHandle;
        if (parse) {
            // The parsed code replaces the task result, so a transport Success can become an
            // application error code.
            result = parse(context->response, value);
        }
    }
    emit httpTask->Finished(result, value);
}

} // namespace gui

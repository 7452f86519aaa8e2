#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "framework/Task.h"

namespace gui {

// Turns a response text into a result code and values.
using HttpParseHandle = std::function<int(const std::string& response, QVariantMap& value)>;

// One HTTP request made on the worker thread.
class HttpTask : public Task
{
    Q_OBJECT

public:
    enum Method {
        Get = 1,
        Post = 2,
        PostFile = 3,
        Download = 4,
    };
    // Results of Run.
    enum Result {
        Success = 0,
        Cancelled = 1,
        Failed = 4,
    };

    struct HttpContext : Context
    {
        int method = 0;
        int timeout = 5;
        int connectTimeout = 3;
        QString url;
        QString postData;
        QString contentType;
        QStringList headers;
        bool resume = false;
        qint64 fileSize = 0;
        // The most bytes the answer may hold; 0: no limit.
        qint64 maxSize = 0;
        // Download target, or the file a multipart POST sends.
        QString filePath;
        // Filled by the task: the response body, or the error text.
        std::string response;
        HttpParseHandle parseHandle;
        HttpParseHandle customParseHandle;
        // When set, called instead of a transfer; its result is the outcome.
        std::function<bool(const std::shared_ptr<HttpContext>&)> requestHandle;
    };
    using HttpContextPtr = std::shared_ptr<HttpContext>;

    explicit HttpTask(const HttpContextPtr& context);

    void Run() override;

    static void SetCaFile(const QString& path);
    static void SetUserAgent(const QString& line);
    static void SetDebugTrace(bool on);
    static void SetHttpParseHandle(const HttpParseHandle& handle);

    // key=value pairs in key order, values percent-encoded, joined with "&".
    static QString CreateUrlFormParam(const QMap<QString, QString>& params);
    static QString CreateUrlFormParam(const QVariantMap& params);
    static QString CreateGetUrl(const QString& url, const QMap<QString, QString>& params);
    static QString CreateGetUrl(const QString& url, const QVariantMap& params);

    static HttpContextPtr CreateGetContext(const QString& url);
    static HttpContextPtr CreatePostContext(const QString& url, const QString& body);
    static HttpContextPtr CreatePostContext(const QString& url,
                                            const QMap<QString, QString>& params);
    static HttpContextPtr CreatePostContext(const QString& url, const QVariantMap& params);
    static HttpContextPtr CreatePostFileContext(const QString& url, const QString& filePath);
    static HttpContextPtr CreateDownloadContext(const QString& url, const QString& filePath);

signals:
    void Progress(double dnow, double dtotal);
    void ProgressValue(double value);
    void Finished(int result, QVariantMap value);

private:
    bool Transfer(HttpContext& context);
    // Worker thread: hands the latest progress to the UI thread without waiting for it.
    void RelayProgress(double now, double total);
    // UI thread: emits the latest progress.
    void EmitProgress();

    // Progress not yet emitted. A report that finds one on its way only updates the values,
    // so a fast download does not flood the UI thread and the last value still arrives first.
    struct PendingProgress
    {
        std::mutex mutex;
        double now = 0;
        double total = 0;
        bool posted = false;
    };
    PendingProgress m_progress;
};

using HttpTaskPtr = std::shared_ptr<HttpTask>;

// Process-wide settings of HTTP tasks, set at start-up before the first request.
extern QString s_caFile;
extern QString s_userAgent;
extern HttpParseHandle s_parseHandle;

} // namespace gui

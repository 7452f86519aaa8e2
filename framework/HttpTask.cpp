/*
 * Runs one HTTP request per task on the worker thread. Static helpers build a shared HttpContext
 * holding the method, URL, content type and body. Run hands the context either to its
 * requestHandle or to Transfer, which copies it into an HttpClient and stores the response back in
 * the context. The result is then set from the cancel flag and the outcome. Download progress
 * reaches the UI thread through one pending slot that RelayProgress fills and EmitProgress drains.
 * The CA file, user agent and parse handle are process-wide values.
 */
#include "framework/HttpTask.h"

#include <QMetaObject>
#include <QtDebug>

#include "framework/HttpTaskManager.h"
#include "net/http_client.h"

namespace gui {

QString s_caFile;
QString s_userAgent;
HttpParseHandle s_parseHandle;

namespace {

// Each content type is a full header line in the form "name:value", not a bare MIME type.
const char kFormContentType[] = "Content-Type:application/x-www-form-urlencoded;charset=UTF-8";
const char kJsonContentType[] = "Content-Type:application/json;charset=UTF-8";
const char kMultipartContentType[] = "Content-Type: multipart/form-data";

HttpTask::HttpContextPtr NewContext(int method, const QString& url, const char* contentType)
{
    auto context = std::make_shared<HttpTask::HttpContext>();
    context->method = method;
    context->url = url;
    context->contentType = QString::fromLatin1(contentType);
    return context;
}

bool IsUnreserved(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'
           || c == '.' || c == '_' || c == '~';
}

QString PercentEncode(const QString& value)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray utf8 = value.toUtf8();
    // Encoding stops at the first NUL byte, so anything after an embedded '\0' is dropped.
    const int zero = utf8.indexOf('\0');
    if (zero >= 0) {
        utf8.truncate(zero);
    }
    QString out;
    // Each byte becomes at most three characters: '%' plus two hex digits.
    out.reserve(utf8.size() * 3);
    for (const char c : qAsConst(utf8)) {
        // For example, "a b" becomes "a%20b", and "é" (UTF-8 bytes C3 A9) becomes "%C3%A9".
        if (IsUnreserved(c)) {
            out += QLatin1Char(c);
        } else {
            const auto byte = static_cast<unsigned char>(c);
            out += QLatin1Char('%');
            out += QLatin1Char(hex[byte >> 4]);
            out += QLatin1Char(hex[byte & 0x0F]);
        }
    }
    return out;
}

QMap<QString, QString> ToTextMap(const QVariantMap& params)
{
    QMap<QString, QString> texts;
    for (auto it = params.constBegin(); it != params.constEnd(); ++it) {
        // Values go through QVariant::toString, so a value with no text conversion becomes an
        // empty string.
        texts.insert(it.key(), it.value().toString());
    }
    return texts;
}

} // namespace

HttpTask::HttpTask(const HttpContextPtr& context)
{
    SetContext(context);
}

void HttpTask::Run()
{
    SetStatus(Running);
    // With a context of another type, or none, no request is made and the task ends as Failed, or
    // Cancelled.
    const auto context = std::dynamic_pointer_cast<HttpContext>(GetContext());
    bool ok = false;
    if (context) {
        ok = context->requestHandle ? context->requestHandle(context) : Transfer(*context);
    }
    // Cancellation overrides the outcome: a cancelled task reports Cancelled even if its transfer
    // returned true.
    SetResult(IsCancel() ? Cancelled : ok ? Success : Failed);
    SetStatus(Stopped);
}

bool HttpTask::Transfer(HttpContext& context)
{
    qInfo().noquote() << "request:" << context.url;

    // Every method other than Post, PostFile and Download, Get included, makes a GET.
    HTTPTYPE type = HTTP_GET;
    switch (context.method) {
    case Post:
        type = HTTP_POST;
        break;
    case PostFile:
        type = HTTP_POSTFILE;
        break;
    case Download:
        type = HTTP_DOWNLOAD;
        break;
    default:
        break;
    }
    // The client receives the address of the context's cancel flag, not a copy of its value.
    HttpClient client(context.url.toStdString(), type, &context.cancel);
    client.userAgent = s_userAgent.toStdString();
    client.caFile = s_caFile.toStdString();
    // timeout is the overall limit, and for uploads and downloads it is also that phase's limit
    // below.
    client.timeout = context.timeout;
    client.connectTimeout = context.connectTimeout;
    client.maxSize = context.maxSize;
    if (context.method == Post) {
        client.postData = context.postData.toStdString();
    }
    if (context.method == PostFile) {
        client.uploadTimeout = context.timeout;
        client.filePath = context.filePath.toStdString();
    }
    if (context.method == Download) {
        client.downloadTimeout = context.timeout;
        client.resume = context.resume;
        client.fileSize = context.fileSize;
        client.filePath = context.filePath.toStdString();
        // The lambda captures nothing; the task reaches it through userData, which is set just
        // below.
        client.progress = [](double now, double total, void* task) {
            static_cast<HttpTask*>(task)->RelayProgress(now, total);
        };
        client.userData = this;
    }
    for (const QString& header : qAsConst(context.headers)) {
        client.headers.push_back(header.toStdString());
    }
    client.contentType = context.contentType.toStdString();
    // Only this boolean decides between Success and Failed in Run; the response text is judged
    // later by the manager's parse handle.
    return client.Request(context.response);
}

void HttpTask::RelayProgress(double now, double total)
{
    {
        std::lock_guard<std::mutex> lock(m_progress.mutex);
        m_progress.now = now;
        m_progress.total = total;
        // A relay is already queued and not yet drained, so only the newer values are stored; the
        // queued call will emit them.
        if (m_progress.posted) {
            return;
        }
        m_progress.posted = true;
    }
    // Never blocking: the UI thread may be waiting for this worker (Release at exit). Posted
    // before the completion, so it is delivered before Finished.
    QMetaObject::invokeMethod(
        this, [this] { EmitProgress(); }, Qt::QueuedConnection);
}

void HttpTask::EmitProgress()
{
    double now = 0;
    double total = 0;
    {
        std::lock_guard<std::mutex> lock(m_progress.mutex);
        now = m_progress.now;
        total = m_progress.total;
        // Clearing posted under the same lock means the next worker report queues a fresh call; a
        // report arriving after this read waits for that call.
        m_progress.posted = false;
    }
    emit Progress(now, total);
    // ProgressValue is a percentage: 512 of 2048 bytes gives 25.
    emit ProgressValue(now / total * 100);
}

void HttpTask::SetCaFile(const QString& path)
{
    s_caFile = path;
}

void HttpTask::SetUserAgent(const QString& line)
{
    s_userAgent = line;
}

void HttpTask::SetDebugTrace(bool on)
{
    HttpClient::SetDebugTrace(on, nullptr);
}

void HttpTask::SetHttpParseHandle(const HttpParseHandle& handle)
{
    // Stored in the manager's process-wide handle, which is used only when a context has neither
    // handle of its own.
    HttpTaskManager::SetHttpParseHandle(handle);
}

QString HttpTask::CreateUrlFormParam(const QMap<QString, QString>& params)
{
    QStringList items;
    for (auto it = params.constBegin(); it != params.constEnd(); ++it) {
        // Keys are copied as they are and only values are encoded. QMap gives key order, so {b:"1
        // 2", a:"x"} yields "a=x&b=1%202".
        items << it.key() + QLatin1Char('=') + PercentEncode(it.value());
    }
    return items.join(QLatin1Char('&'));
}

QString HttpTask::CreateUrlFormParam(const QVariantMap& params)
{
    return CreateUrlFormParam(ToTextMap(params));
}

QString HttpTask::CreateGetUrl(const QString& url, const QMap<QString, QString>& params)
{
    // The '?' is always added, so empty params leave a bare trailing '?'.
    return url + QLatin1Char('?') + CreateUrlFormParam(params);
}

QString HttpTask::CreateGetUrl(const QString& url, const QVariantMap& params)
{
    return CreateGetUrl(url, ToTextMap(params));
}

HttpTask::HttpContextPtr HttpTask::CreateGetContext(const QString& url)
{
    return NewContext(Get, url, kFormContentType);
}

HttpTask::HttpContextPtr HttpTask::CreatePostContext(const QString& url, const QString& body)
{
    // A string body is sent as JSON; the map overloads below send form encoding.
    auto context = NewContext(Post, url, kJsonContentType);
    context->postData = body;
    return context;
}

HttpTask::HttpContextPtr HttpTask::CreatePostContext(const QString& url,
                                                     const QMap<QString, QString>& params)
{
    auto context = NewContext(Post, url, kFormContentType);
    context->postData = CreateUrlFormParam(params);
    return context;
}

HttpTask::HttpContextPtr HttpTask::CreatePostContext(const QString& url, const QVariantMap& params)
{
    return CreatePostContext(url, ToTextMap(params));
}

HttpTask::HttpContextPtr HttpTask::CreatePostFileContext(const QString& url,
                                                         const QString& filePath)
{
    auto context = NewContext(PostFile, url, kMultipartContentType);
    context->filePath = filePath;
    return context;
}

HttpTask::HttpContextPtr HttpTask::CreateDownloadContext(const QString& url,
                                                         const QString& filePath)
{
    // A download sends no content type.
    auto context = NewContext(Download, url, "");
    context->filePath = filePath;
    return context;
}

} // namespace gui

/*
 * Sends HTTP requests through libcurl's easy interface. An HttpClient holds one request's
 * settings, and Request picks a method by type. That method builds a HttpParam record with
 * InitCurl, then performs the transfer and frees the record with ReleaseCurl, while write
 * callbacks fill the response string or a file under the size limit and the cancel flag. HttpTask
 * runs a client's Request on a detached thread, with retries, and then calls back. The HttpManager
 * singleton owns the tasks by thread id and initialises libcurl. Destory waits on the g_workers
 * count before global cleanup, and debug traces are cut at field boundaries and masked before
 * output.
 */
#include "net/http_client.h"

#include <regex>
#include <type_traits>
#include <utility>

#include <sched.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

// Multipart parts go through libcurl's legacy form builder, whose option codes callers put into
// FormItem; libcurl marks that builder deprecated.
#define CURL_DISABLE_DEPRECATION
#include <curl/curl.h>

#include "log/log.h"
#include "util/file.h"

// The callback is declared with int64_t while libcurl calls it with curl_off_t, so the build stops
// wherever the two types differ.
static_assert(std::is_same<curl_off_t, int64_t>::value,
              "XferInfoCallback is handed to libcurl as a curl_xferinfo_callback");

// These switches are process-wide and shared by every client; optionObserver, when set, sees each
// numeric option that passes through SetLong or SetOffset.
bool HttpClient::logCurlDebugTrace = false;
bool HttpClient::logCurlTimeElapsed = false;
HttpClient::TraceSink HttpClient::logCurlDebugTraceCB;
std::function<void(int option, int64_t value)> HttpClient::optionObserver;
HttpManager* HttpManager::manager = nullptr;

namespace {

constexpr long kDownloadBufferSize = 512L * 1024;
constexpr char kWebProtocols[] = "http,https";
constexpr long kMaxRedirects = 10;

// Full header lines, appended as they are; a contentType set on the client takes their place.
const char kFormContentType[] = "Content-Type:application/x-www-form-urlencoded;charset=UTF-8";
const char kJsonContentType[] = "Content-Type:application/json;charset=UTF-8";
const char kMultipartContentType[] = "Content-Type: multipart/form-data";

// Threads started by HttpTask::Start that may still touch the manager; Destory waits for them.
std::atomic<int> g_workers{0};

// Only numeric options go through these two helpers and the observer; string and pointer options
// are set directly and are not observed.
void SetLong(CURL* curl, CURLoption option, long value)
{
    if (HttpClient::optionObserver) {
        HttpClient::optionObserver(option, value);
    }
    curl_easy_setopt(curl, option, value);
}

void SetOffset(CURL* curl, CURLoption option, curl_off_t value)
{
    if (HttpClient::optionObserver) {
        HttpClient::optionObserver(option, value);
    }
    curl_easy_setopt(curl, option, value);
}

// curl_slist_append returns null on failure and leaves the list as it was.
void AppendHeader(curl_slist*& list, const std::string& line)
{
    // On failure the previous list stays in place, so earlier lines are neither lost nor leaked.
    curl_slist* appended = curl_slist_append(list, line.c_str());
    if (!appended) {
        slog_with_name(SLOG_ERROR, "InitCurl", "[http]:header line dropped:%s", line.c_str());
        return;
    }
    list = appended;
}

// Each part takes exactly two option/value pairs closed by CURLFORM_END. A rejected part is only
// logged, and the rest of the form still goes out.
void AddFormPart(curl_httppost*& first, curl_httppost*& last, CURLformoption option,
                 const char* value, CURLformoption option2, const char* value2)
{
    const CURLFORMcode code =
        curl_formadd(&first, &last, option, value, option2, value2, CURLFORM_END);
    if (code != CURL_FORMADD_OK) {
        slog_with_name(SLOG_ERROR, "InitCurl", "[http]:form part rejected, code:%d", code);
    }
}

// libcurl declares the kind of chunk as its own enumeration, which the header keeps out.
int DebugTrampoline(CURL* curl, curl_infotype kind, char* data, size_t size, void* client)
{
    return HttpClient::HttpDebugFuction(curl, kind, data, size, client);
}

// The error buffer's text; libcurl leaves it empty for a few failures, and then its name of the
// result code stands in.
std::string ErrorText(CURLcode code, const char* errorBuffer)
{
    // A successful code with an empty buffer returns empty text, which Request then replaces with
    // the response body.
    if (errorBuffer[0] == '\0' && code != CURLE_OK) {
        return curl_easy_strerror(code);
    }
    return errorBuffer;
}

// Entry point for pthread_create; the task itself is owned by HttpManager, not by this thread.
void* RunTask(void* task)
{
    static_cast<HttpTask*>(task)->Run();
    return nullptr;
}

} // namespace

HttpClient::HttpClient(const std::string& url, HTTPTYPE type, const std::atomic<bool>* cancel)
    : cancel(cancel), type(type), url(url)
{
}

HttpClient::~HttpClient() = default;

// The state is reset first, so a reused client reports only this request. On failure out receives
// errorString, or the answer's body when libcurl saw no error; for example, a 404 page's text
// becomes the error.
bool HttpClient::Request(std::string& out)
{
    responseCode = 0;
    errorString.clear();
    response.clear();

    bool ok = false;
    switch (type) {
    case HTTP_GET:
        ok = HttpGet();
        break;
    case HTTP_DEL:
        ok = HttpDel();
        break;
    case HTTP_POST:
        ok = HttpPost();
        break;
    case HTTP_DOWNLOAD:
        ok = HttpDownload();
        break;
    case HTTP_POSTFILE:
        ok = HttpPostFile();
        break;
    default:
        slog_with_name(SLOG_ERROR, "Request", "[http]:unsupported request type:%d",
                       static_cast<int>(type));
        break;
    }

    if (ok) {
        out = response;
        return true;
    }
    if (errorString.empty()) {
        errorString = response;
    }
    out = errorString;
    return false;
}

// GET, DELETE and POST differ only in their default content type and the isDelete flag. InitCurl
// fails only when curl_easy_init yields no handle.
bool HttpClient::HttpGet()
{
    HttpParam record{};
    if (!InitCurl(kFormContentType, &record)) {
        errorString = "create http failed";
        return false;
    }
    return ReleaseCurl(&record);
}

bool HttpClient::HttpDel()
{
    HttpParam record{};
    record.isDelete = true;
    if (!InitCurl(kFormContentType, &record)) {
        errorString = "create http failed";
        return false;
    }
    return ReleaseCurl(&record);
}

bool HttpClient::HttpPost()
{
    HttpParam record{};
    if (!InitCurl(kJsonContentType, &record)) {
        errorString = "create http failed";
        return false;
    }
    return ReleaseCurl(&record);
}

bool HttpClient::HttpPostFile()
{
    // The file is only probed here and closed at once; libcurl opens it again itself through
    // CURLFORM_FILE.
    if (!filePath.empty()) {
        // libcurl would send an empty part for a file it cannot read; refuse before any traffic.
        std::FILE* file = file::Open(filePath, "rb");
        if (!file) {
            errorString =
                (file::IsFileExist(filePath) ? "file open failed: " : "file not found: ") +
                filePath;
            slog_with_name(SLOG_ERROR, "HttpPostFile", "[http]:%s", errorString.c_str());
            return false;
        }
        std::fclose(file);
    }
    HttpParam record{};
    if (!InitCurl(kMultipartContentType, &record)) {
        errorString = "create http failed";
        return false;
    }
    return ReleaseCurl(&record);
}

bool HttpClient::HttpDownload()
{
    HttpParam record{};
    std::FILE* file = nullptr;
    // When resuming, the current size becomes the range start. With a known fileSize of 1000 and
    // 1000 bytes already on disk, success comes back with no traffic at all. A fileSize of 0 or
    // below skips this check.
    if (resume) {
        record.resumeFrom = static_cast<int64_t>(file::GetFileSize(filePath));
        if (fileSize > 0 && record.resumeFrom >= fileSize) {
            response = filePath;
            return true;
        }
        // "ab+" creates the file when it is absent, and every write lands at the end in append
        // mode.
        file = file::Open(filePath, "ab+");
        if (file) {
            std::fseek(file, 0, SEEK_END);
        }
    } else {
        file = file::Open(filePath, "wb");
    }
    if (!file) {
        errorString = "file open failed";
        slog_with_name(SLOG_ERROR, "HttpDownload", "[http]:file open failed:%s", filePath.c_str());
        return false;
    }
    record.file = file;

    // The callbacks read this stack record during the transfer, so it is cleared before the record
    // goes out of scope.
    param = &record;
    // Downloads always follow redirects, and the flag stays set for later requests on this client.
    followLocation = true;
    bool ok = false;
    if (InitCurl("", &record)) {
        ok = ReleaseCurl(&record);
        // A cancelled download is never restarted, even when its answer was a full 200.
        if (!ok && record.resumeFrom > 0 && responseCode == 200 && !IsCanceled()) {
            ok = RestartDownload(&record);
        }
    } else {
        errorString = "create http failed";
    }
    std::fflush(file);
    std::fclose(file);
    param = nullptr;

    if (ok) {
        response = filePath;
        return true;
    }
    // A fresh download that fails deletes its partial file; a resumed one keeps what it has, so a
    // later try can continue from there.
    if (!resume) {
        file::RmFile(filePath);
    }
    return false;
}

// A full 200 to a range request means the server does not resume; libcurl then refuses the
// body before writing any of it. The partial file is worthless, so the download starts over.
bool HttpClient::RestartDownload(HttpParam* record)
{
    slog_with_name(SLOG_INFO, "HttpDownload", "[http]:range ignored, downloading again:%s",
                   filePath.c_str());
    std::FILE* file = record->file;
    // The stdio buffer is flushed before truncating; otherwise pending bytes would be written back
    // after the file was cut to zero.
    if (std::fflush(file) != 0 || ftruncate(fileno(file), 0) != 0) {
        errorString = "file truncate failed";
        return false;
    }
    std::rewind(file);
    *record = HttpParam{};
    record->file = file;
    responseCode = 0;
    errorString.clear();
    if (!InitCurl("", record)) {
        errorString = "create http failed";
        return false;
    }
    return ReleaseCurl(record);
}

// Asks for headers only, with fixed limits of 10 s in total and 3 s to connect, and sends none of
// the client's own headers or body. Returns the announced length on a 200, which is -1 when none
// was announced. Returns -1 when no handle can be created and 0 on any other failure.
int64_t HttpClient::RequestContentLength()
{
    responseCode = 0;
    errorString.clear();
    response.clear();

    CURL* curl = curl_easy_init();
    if (!curl) {
        return -1;
    }
    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    SetLong(curl, CURLOPT_HEADER, 1L);
    SetLong(curl, CURLOPT_NOBODY, 1L);
    SetLong(curl, CURLOPT_NOSIGNAL, 1L);
    SetProxyAndTls(curl);
    RestrictToWeb(curl);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, HttpStringFuction);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    SetLong(curl, CURLOPT_TIMEOUT, 10L);
    SetLong(curl, CURLOPT_CONNECTTIMEOUT, 3L);
    if (logCurlDebugTrace) {
        SetLong(curl, CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, DebugTrampoline);
        curl_easy_setopt(curl, CURLOPT_DEBUGDATA, this);
    }
    SetLong(curl, CURLOPT_SSL_ENABLE_ALPN, 0L);
    SetLong(curl, CURLOPT_SSL_OPTIONS, CURLSSLOPT_NO_REVOKE);

    const CURLcode code = curl_easy_perform(curl);
    FlushTrace();
    FormatLogCurlTime(curl);
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    responseCode = static_cast<int>(status);
    curl_easy_cleanup(curl);
    errorString = ErrorText(code, errorBuffer);

    if (code == CURLE_OK && responseCode == 200) {
        return length;
    }
    slog_with_name(SLOG_ERROR, "RequestContentLength",
                   "[http]:request content length error, code:%d, response code:%d,error "
                   "string:%s",
                   static_cast<int>(code), responseCode, errorString.c_str());
    return 0;
}

// Builds the handle and the record without sending anything. Every successful call must be
// followed by ReleaseCurl, which frees the handle, the header list and the form it allocates. The
// byte count and the too-large flag start again per transfer, so a restarted download counts from
// zero.
bool HttpClient::InitCurl(const std::string& defaultContentType, HttpParam* record)
{
    if (!record) {
        return false;
    }
    record->curl = curl_easy_init();
    if (!record->curl) {
        return false;
    }
    CURL* curl = record->curl;

    // Header order: the content type, the user agent (a full header line), the caller's lines, and
    // last "Expect:".
    if (!contentType.empty()) {
        AppendHeader(record->headers, contentType);
    } else if (!defaultContentType.empty()) {
        AppendHeader(record->headers, defaultContentType);
    }
    if (!userAgent.empty()) {
        AppendHeader(record->headers, userAgent);
    }

    // libcurl does not copy POSTFIELDS, so postData must stay unchanged until the transfer ends.
    // For HTTP_GET, the later CURLOPT_HTTPGET switches the method back to GET.
    if (!postData.empty()) {
        SetLong(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, postData.c_str());
    }

    for (const std::string& line : headers) {
        AppendHeader(record->headers, line);
    }

    curl_httppost* last = nullptr;
    for (const FormItem& item : forms) {
        AddFormPart(record->formPost, last, static_cast<CURLformoption>(item.option),
                    item.value.c_str(), static_cast<CURLformoption>(item.option2),
                    item.value2.c_str());
    }
    // The file part is always named "file" and comes after the caller's own parts.
    if (type == HTTP_POSTFILE && !filePath.empty()) {
        AddFormPart(record->formPost, last, CURLFORM_COPYNAME, "file", CURLFORM_FILE,
                    filePath.c_str());
    }
    if (record->formPost) {
        curl_easy_setopt(curl, CURLOPT_HTTPPOST, record->formPost);
    }

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    SetProxyAndTls(curl);
    RestrictToWeb(curl);
    m_received = 0;
    m_tooLarge = false;
    if (maxSize > 0) {
        // Refused at once when the answer announces its length, else while it arrives.
        SetOffset(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxSize));
    }

    if (record->isDelete) {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELETE");
    }
    if (followLocation) {
        SetLong(curl, CURLOPT_FOLLOWLOCATION, 1L);
    }

    // Cancellation is also checked in the progress function, so a transfer that receives no data
    // still stops on its next progress call.
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, XferInfoCallback);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    SetLong(curl, CURLOPT_NOPROGRESS, 0L);

    if (record->file) {
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, HttpFileFuction);
    } else {
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, HttpStringFuction);
    }
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);

    if (record->resumeFrom != 0) {
        SetOffset(curl, CURLOPT_RESUME_FROM_LARGE, record->resumeFrom);
    }
    if (record->headers) {
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, record->headers);
    }
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, record->errorBuffer);
    // connectTimeout is in seconds: 3 gives 3000 ms, and 0 or below falls back to 10 s.
    SetLong(curl, CURLOPT_CONNECTTIMEOUT_MS, connectTimeout > 0 ? connectTimeout * 1000L : 10000L);
    SetLong(curl, CURLOPT_NOSIGNAL, 1L);

    // The transfer holds the list itself, so the line still goes out; a line without a value
    // removes libcurl's own "Expect: 100-continue" and with it the wait for the server's go.
    if (record->headers) {
        AppendHeader(record->headers, "Expect:");
    }

    // Limits are in seconds. A downloadTimeout of 0 gives 60 s, sent as 60000 ms. DELETE and file
    // posts use the general timeout.
    int limit = timeout;
    switch (static_cast<int>(type)) {
    case HTTP_GET:
        SetLong(curl, CURLOPT_HTTPGET, 1L);
        break;
    case HTTP_POST:
        SetLong(curl, CURLOPT_POST, 1L);
        SetOffset(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(postData.size()));
        break;
    case 3: // reserved, never transferred by Request
        limit = uploadTimeout;
        break;
    case HTTP_DOWNLOAD:
        limit = downloadTimeout;
        // Large reads mean fewer file writes and fewer progress reports.
        SetLong(curl, CURLOPT_BUFFERSIZE, kDownloadBufferSize);
        break;
    default:
        break;
    }
    if (limit <= 0) {
        limit = 60;
    }
    SetLong(curl, CURLOPT_TIMEOUT_MS, limit * 1000L);

    if (logCurlDebugTrace) {
        SetLong(curl, CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, DebugTrampoline);
        curl_easy_setopt(curl, CURLOPT_DEBUGDATA, this);
    }
    return true;
}

// When a proxy host is set, the scheme is prefixed to it, and the user and password are passed
// even when empty.
void HttpClient::SetProxyAndTls(CURL* curl)
{
    if (!proxy.host.empty()) {
        const std::string scheme = proxy.scheme == Proxy::HTTPS ? "https" : "http";
        curl_easy_setopt(curl, CURLOPT_PROXY, (scheme + "://" + proxy.host).c_str());
        SetLong(curl, CURLOPT_PROXYPORT, proxy.port);
        curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, proxy.user.c_str());
        curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, proxy.password.c_str());
    }
    // Without a bundle libcurl's defaults stay: peer and host verified against the system's
    // store. Switching verification off would accept any certificate.
    if (!caFile.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
        SetLong(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        SetLong(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    }
    if (!caPath.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAPATH, caPath.c_str());
    }
}

void HttpClient::RestrictToWeb(CURL* curl) const
{
    // Redirects from an https address may lead only to https; any other address may be redirected
    // to http or https, at most 10 times.
    const bool secure = url.size() >= 8 && strncasecmp(url.c_str(), "https://", 8) == 0;
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, kWebProtocols);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : kWebProtocols);
    SetLong(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
}

// Performs the transfer and frees everything the record holds whatever happens, then sets
// responseCode and errorString. Success needs CURLE_OK and a 200; downloads also accept 206 and
// 416, a range starting at or past the end of the resource.
bool HttpClient::ReleaseCurl(HttpParam* record)
{
    if (!record) {
        return false;
    }
    CURLcode code = CURLE_FAILED_INIT;
    if (record->curl) {
        code = curl_easy_perform(record->curl);
        FlushTrace();
        FormatLogCurlTime(record->curl);
        long status = 0;
        curl_easy_getinfo(record->curl, CURLINFO_RESPONSE_CODE, &status);
        responseCode = static_cast<int>(status);
        curl_easy_cleanup(record->curl);
        record->curl = nullptr;
    }
    if (record->headers) {
        curl_slist_free_all(record->headers);
        record->headers = nullptr;
    }
    if (record->formPost) {
        curl_formfree(record->formPost);
        record->formPost = nullptr;
    }
    // The buffer is terminated explicitly before it is read as text.
    record->errorBuffer[sizeof(record->errorBuffer) - 1] = '\0';
    errorString = ErrorText(code, record->errorBuffer);
    // m_tooLarge covers a body refused while it arrived, and CURLE_FILESIZE_EXCEEDED covers an
    // announced length over the limit; both get the same message.
    if (m_tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
        errorString = "answer larger than " + std::to_string(maxSize) + " bytes, refused";
    } else if (code == CURLE_UNSUPPORTED_PROTOCOL) {
        errorString = "only http and https addresses are fetched: " + errorString;
    }

    bool ok = code == CURLE_OK && responseCode == 200;
    if (type == HTTP_DOWNLOAD && (responseCode == 206 || responseCode == 416)) {
        ok = true;
    }
    if (!ok) {
        slog_with_name(SLOG_ERROR, "ReleaseCurl",
                       "[http]:request http error, code:%d, response code:%d,error string:%s",
                       static_cast<int>(code), responseCode, errorString.c_str());
    }
    return ok;
}

// Logs each phase that libcurl can report and skips the rest. Microseconds are split into seconds:
// 1234567 prints as "1.234567".
void HttpClient::FormatLogCurlTime(CURL* curl)
{
    if (!curl || !IsCurlTimeElapsed()) {
        return;
    }
    static const struct
    {
        CURLINFO info;
        const char* name;
    } kTimings[] = {
        {CURLINFO_NAMELOOKUP_TIME_T, "NAMELOOKUP_TIME"},
        {CURLINFO_CONNECT_TIME_T, "CONNECT_TIME"},
        {CURLINFO_APPCONNECT_TIME_T, "APPCONNECT_TIME"},
        {CURLINFO_PRETRANSFER_TIME_T, "PRETRANSFER_TIME"},
        {CURLINFO_STARTTRANSFER_TIME_T, "STARTTRANSFER_TIME"},
        {CURLINFO_TOTAL_TIME_T, "TOTAL_TIME"},
        {CURLINFO_REDIRECT_TIME_T, "REDIRECT_TIME"},
    };
    slog_with_name(SLOG_INFO, "FormatLogCurlTime", "[http]:Curl Time Elapsed of:");
    for (const auto& timing : kTimings) {
        curl_off_t microseconds = 0;
        if (curl_easy_getinfo(curl, timing.info, &microseconds) != CURLE_OK) {
            continue;
        }
        char seconds[48];
        std::snprintf(seconds, sizeof(seconds), "%ld.%06ld",
                      static_cast<long>(microseconds / 1000000),
                      static_cast<long>(microseconds % 1000000));
        slog_with_name(SLOG_INFO, "FormatLogCurlTime", "[http]:%s:%s s", timing.name, seconds);
    }
}

bool HttpClient::IsCurlTimeElapsed() const
{
    // The client's own choice wins; only the default setting falls back to the process-wide
    // switch.
    switch (timeElapsed) {
    case TIME_ELAPSED_ON:
        return true;
    case TIME_ELAPSED_OFF:
        return false;
    default:
        return logCurlTimeElapsed;
    }
}

void HttpClient::SetLogTimeElapsed(bool on)
{
    timeElapsed = on ? TIME_ELAPSED_ON : TIME_ELAPSED_OFF;
}

void HttpClient::SetCurlTimeElapsed(CURL_TIME_ELAPSED value)
{
    timeElapsed = value;
}

// Affects every client; a set sink receives the trace instead of the log.
void HttpClient::SetDebugTrace(bool on, const TraceSink& sink)
{
    logCurlDebugTrace = on;
    logCurlDebugTraceCB = sink;
}

void HttpClient::SetLogCurlTimeElapsed(bool on)
{
    logCurlTimeElapsed = on;
}

bool HttpClient::IsCanceled() const
{
    return cancel && cancel->load();
}

// Counts bytes across all write calls of one transfer, and a maxSize of 0 or below means no limit.
// With maxSize 100 and chunks of 60 and 50, the second call reaches 110 and is refused.
bool HttpClient::Accept(size_t bytes)
{
    m_received += static_cast<int64_t>(bytes);
    if (maxSize > 0 && m_received > maxSize) {
        m_tooLarge = true;
        return false;
    }
    return true;
}

// Returning fewer bytes than given makes libcurl abort with a write error, which is how
// cancellation and the size limit end a transfer here.
size_t HttpClient::HttpStringFuction(void* data, size_t size, size_t count, void* client)
{
    auto* self = static_cast<HttpClient*>(client);
    const size_t bytes = size * count;
    if (self->IsCanceled() || bytes == 0 || !self->Accept(bytes)) {
        return 0;
    }
    self->response.append(static_cast<const char*>(data), bytes);
    return bytes;
}

size_t HttpClient::HttpFileFuction(void* data, size_t size, size_t count, void* client)
{
    auto* self = static_cast<HttpClient*>(client);
    if (!data || self->IsCanceled() || !self->param || !self->param->file ||
        !self->Accept(size * count)) {
        return 0;
    }
    // A short write, such as one on a full disk, aborts the transfer the same way.
    return std::fwrite(data, size, count, self->param->file);
}

// A nonzero return aborts the transfer. Progress adds resumeFrom so a resumed download reports
// whole-file figures: with 400 bytes on disk and 100 of 600 now received, it reports 500 of 1000.
int HttpClient::XferInfoCallback(void* client, int64_t downloadTotal, int64_t downloadNow,
                                 int64_t /*uploadTotal*/, int64_t /*uploadNow*/)
{
    auto* self = static_cast<HttpClient*>(client);
    if (self->IsCanceled()) {
        return 1;
    }
    if (self->progress) {
        const int64_t offset = self->param ? self->param->resumeFrom : 0;
        self->progress(static_cast<double>(downloadNow + offset),
                       static_cast<double>(downloadTotal + offset), self->userData);
    }
    return 0;
}

int HttpClient::HttpDebugFuction(CURL* /*curl*/, int kind, char* data, size_t size,
                                 void* client)
{
    auto* self = static_cast<HttpClient*>(client);
    // Without a client or with a kind outside the carry array, the piece is emitted at once, still
    // masked by EmitTrace.
    if (!self || kind < 0 || kind >= static_cast<int>(self->m_traceCarry.size())) {
        EmitTrace(std::string(data, size));
        return 0;
    }
    // A secret may be cut between two pieces of the trace: each piece goes out only up to
    // where no field can straddle (the end of a header line; in a body, a separator of form
    // fields or JSON), and the rest waits for the next piece of its kind or the transfer's end.
    const bool header = kind == CURLINFO_HEADER_IN || kind == CURLINFO_HEADER_OUT;
    std::string& carry = self->m_traceCarry[static_cast<size_t>(kind)];
    carry.append(data, size);
    // A header piece "Authorization: Bea" has no newline, so it waits until the next header piece
    // completes the line.
    const size_t cut = carry.find_last_of(header ? "\n" : "\n&,{}");
    if (cut == std::string::npos) {
        // kMaxTraceCarry bounds memory: text with no separator at all is emitted whole once it
        // reaches that size.
        if (carry.size() < kMaxTraceCarry) {
            return 0;
        }
        EmitTrace(std::exchange(carry, std::string()));
        return 0;
    }
    EmitTrace(carry.substr(0, cut + 1));
    carry.erase(0, cut + 1);
    return 0;
}

// Called after each transfer, so leftovers from one transfer are never joined to the next.
void HttpClient::FlushTrace()
{
    for (std::string& carry : m_traceCarry) {
        if (!carry.empty()) {
            EmitTrace(std::exchange(carry, std::string()));
        }
    }
}

void HttpClient::EmitTrace(const std::string& piece)
{
    // Wherever the trace goes, the login token does not.
    const std::string text = MaskSecrets(piece);
    if (logCurlDebugTraceCB) {
        logCurlDebugTraceCB(text.data(), static_cast<unsigned>(text.size()));
        return;
    }
    slog_with_name(SLOG_INFO, "HttpDebugFuction", "[http]:trace:%s", text.c_str());
}

// The bundle path libcurl was built with, or empty when that file is missing or holds no
// certificate.
std::string HttpClient::SystemCaFile()
{
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (!info || !info->cainfo || !UsableCaFile(info->cainfo)) {
        return std::string();
    }
    return info->cainfo;
}

bool HttpClient::UsableCaFile(const std::string& path)
{
    // An empty, half-written or unreadable store would refuse every server: only a file
    // that holds a certificate counts.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        return false;
    }
    struct stat info = {};
    bool usable = false;
    if (fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode)) {
        static const char kMarker[] = "-----BEGIN CERTIFICATE-----";
        // Only the first 64 KiB are read, so the marker must appear within them.
        std::string head(64 * 1024, '\0');
        head.resize(std::fread(&head[0], 1, head.size(), file));
        usable = head.find(kMarker) != std::string::npos;
    }
    std::fclose(file);
    return usable;
}

// Three passes run in order. Values after Authorization or Proxy-Authorization become " ***"; form
// or query values of token= and tempToken= become "***", so "a=1&token=abc" becomes
// "a=1&token=***"; and JSON "token" and "tempToken" strings become "***".
std::string HttpClient::MaskSecrets(const std::string& text)
{
    // Header lines of a trace, or of a labelled list joined with commas (a token has none).
    static const std::regex header(R"((^|[\n,:])((?:proxy-)?authorization[ \t]*:)[^\r\n,]*)",
                                   std::regex::icase);
    static const std::regex field(R"((^|[&?])((?:temp)?[tT]oken=)[^&\s]*)");
    static const std::regex json(R"re(("(?:token|tempToken)"\s*:\s*")[^"]*")re");
    std::string masked = std::regex_replace(text, header, "$1$2 ***");
    masked = std::regex_replace(masked, field, "$1$2***");
    return std::regex_replace(masked, json, "$1***\"");
}

HttpTask::HttpTask(HttpClient* client, const Callback& callback, void* userData)
    : m_client(client), m_callback(callback), m_userData(userData)
{
    // Set before any thread reads it; pointing it here only when cancelling would race with
    // the transfer reading it.
    if (m_client) {
        m_client->cancel = &m_canceled;
    }
}

// The task owns its client. Cancelling makes the transfer stop at its next callback, and the
// destructor spins until Run has finished before freeing the client.
HttpTask::~HttpTask()
{
    m_canceled = true;
    Wait();
    delete m_client;
}

void HttpTask::SetRetryCount(int count)
{
    // Values below 2 mean a single try: 0 becomes 1, and 3 stays 3.
    m_retryCount = count < 2 ? 1 : count;
}

int HttpTask::GetRetryCount() const
{
    return m_retryCount;
}

bool HttpTask::Start()
{
    if (!m_client) {
        return false;
    }
    // The running flag and g_workers are set before the thread exists, so Wait and Destory cannot
    // miss a thread that has not yet started. The thread is detached, and its end is seen only
    // through m_running.
    m_running = true;
    ++g_workers;
    pthread_t thread = 0;
    const int error = pthread_create(&thread, nullptr, RunTask, this);
    if (error != 0) {
        m_running = false;
        --g_workers;
        slog_with_name(SLOG_ERROR, "HttpTask", "[http]:thread start failed, error:%d", error);
        return false;
    }
    pthread_detach(thread);
    m_threadId = thread;
    return true;
}

void HttpTask::Run()
{
    std::string output;
    bool ok = false;
    // Stops at the first success or once cancelled, and each try is a full Request with its state
    // reset.
    for (int i = 0; i < m_retryCount && !m_canceled; ++i) {
        output.clear();
        ok = m_client->Request(output);
        if (ok) {
            break;
        }
    }
    if (m_callback) {
        // A cancelled task reports failure with status -1 and empty text, whatever the transfer
        // returned.
        if (m_canceled) {
            m_callback(false, -1, std::string(), m_userData);
        } else {
            m_callback(ok, m_client->responseCode, output, m_userData);
        }
    }
    const pthread_t self = pthread_self();
    m_running = false;
    // A canceller may destroy this task from here on: only the copy of the id is used.
    if (HttpManager* owner = HttpManager::manager) {
        // Remove deletes this very task, whose destructor's Wait returns at once because m_running
        // is already false; after that, only the copied id and the global counter are touched.
        owner->Remove(self);
    }
    --g_workers;
}

void HttpTask::Wait()
{
    // Returns only when Run clears the flag, which for a cancelled transfer comes at its next
    // callback or at libcurl's timeout.
    while (m_running) {
        sched_yield();
    }
}

bool HttpTask::IsRunning() const
{
    return m_running;
}

pthread_t HttpTask::GetThreadId() const
{
    return m_threadId;
}

HttpManager* HttpManager::Instance()
{
    // The first call initialises libcurl globally and creates the manager; Destory undoes both.
    if (!manager) {
        curl_global_init(CURL_GLOBAL_ALL);
        slog_with_name(SLOG_INFO, "HttpManager", "curl version:%s", curl_version());
        manager = new HttpManager();
    }
    return manager;
}

void HttpManager::Destory()
{
    if (!manager) {
        return;
    }
    // Clear deletes every task, each of which cancels and waits. A worker still lowers g_workers
    // after leaving Remove, so cleanup waits for the count to reach zero.
    manager->Clear();
    // A finished worker may still be on its way into Remove.
    while (g_workers > 0) {
        sched_yield();
    }
    curl_global_cleanup();
    delete manager;
    manager = nullptr;
}

pthread_t HttpManager::Request(HttpClient* client, const HttpTask::Callback& callback,
                               void* userData)
{
    // The new task takes ownership of the client. The result is the thread id, or 0 on failure, in
    // which case the client is deleted along with the task.
    return RequestTask(new HttpTask(client, callback, userData));
}

pthread_t HttpManager::RequestTask(HttpTask* task)
{
    if (!task) {
        return 0;
    }
    // Started under the lock: a request that ends at once must find itself in the map, or its
    // task would never be destroyed.
    std::unique_lock<std::mutex> lock(m_mutex);
    // A task that is already running is only registered, not started again.
    if (!task->IsRunning() && !task->Start()) {
        lock.unlock();
        delete task;
        return 0;
    }
    const pthread_t id = task->GetThreadId();
    m_tasks.emplace(id, task);
    return id;
}

bool HttpManager::IsExist(pthread_t threadId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_tasks.count(threadId) != 0;
}

void HttpManager::Cancel(pthread_t threadId)
{
    // Cancelling is removing: deleting the task cancels its transfer and waits for its thread.
    Remove(threadId);
}

void HttpManager::Remove(pthread_t threadId)
{
    HttpTask* task = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_tasks.find(threadId);
        if (it == m_tasks.end()) {
            return;
        }
        task = it->second;
        m_tasks.erase(it);
    }
    // The delete happens outside the lock because the destructor waits for the worker, and the
    // worker itself takes this lock in Remove.
    delete task;
}

void HttpManager::RemoveTask(HttpTask* task)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_tasks.begin();
        // A linear search, since the map is keyed by thread id, not by task.
        while (it != m_tasks.end() && it->second != task) {
            ++it;
        }
        if (it == m_tasks.end()) {
            return;
        }
        m_tasks.erase(it);
    }
    delete task;
}

void HttpManager::Clear()
{
    std::map<pthread_t, HttpTask*> tasks;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The tasks are swapped out under the lock and deleted outside it. Workers that finish in
        // the meantime find no entry in Remove and simply return.
        tasks.swap(m_tasks);
    }
    for (auto& entry : tasks) {
        delete entry.second;
    }
}

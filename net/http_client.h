#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <pthread.h>

// libcurl's own spelling of its handle type; the rest stays out of this header.
typedef void CURL;
struct curl_slist;
struct curl_httppost;

// The kind of transfer. 3 is reserved and makes a request fail without any traffic.
enum HTTPTYPE : int
{
    HTTP_GET = 0,
    HTTP_DEL = 1,
    HTTP_POST = 2,
    HTTP_DOWNLOAD = 4,
    HTTP_POSTFILE = 5,
};

// One part of a multipart form: two (libcurl form option code, value) pairs, for example a
// part name and the contents or the file to attach.
struct FormItem
{
    int option = 0;
    std::string value;
    int option2 = 0;
    std::string value2;
};

// One blocking HTTP(S) transfer on the calling thread. Fill in the public members, then call
// Request once. Not thread-safe; only `cancel` may be written by another thread.
class HttpClient
{
public:
    enum CURL_TIME_ELAPSED : int
    {
        TIME_ELAPSED_DEFAULT = 0, // follow logCurlTimeElapsed
        TIME_ELAPSED_ON = 1,
        TIME_ELAPSED_OFF = 2,
    };

    struct Proxy
    {
        enum Scheme : int
        {
            HTTP = 0,
            HTTPS = 1,
        };
        Scheme scheme = HTTP;
        int port = 0;
        std::string host;
        std::string user;
        std::string password;
    };

    // The state of one transfer; value-initialise it (HttpParam param{}).
    struct HttpParam
    {
        CURL* curl;
        curl_slist* headers;
        curl_httppost* formPost;
        std::FILE* file;
        bool isDelete;
        char errorBuffer[256];
        int64_t resumeFrom;
    };

    using ProgressCallback = std::function<void(double now, double total, void* userData)>;
    using TraceSink = std::function<void(const char* data, unsigned size)>;

    HttpClient(const std::string& url, HTTPTYPE type, const std::atomic<bool>* cancel);
    ~HttpClient();

    // Runs the transfer of `type`. True: out = response (the file path for a download).
    // False: out = errorString, or response when there is no error text.
    bool Request(std::string& out);

    bool HttpGet();
    bool HttpDel();
    bool HttpPost();
    bool HttpPostFile();
    bool HttpDownload();

    // Size of `url` from a body-less request; 0 on failure, -1 without a handle or length.
    int64_t RequestContentLength();

    // Creates the easy handle in record and sets it up; false without a handle.
    bool InitCurl(const std::string& defaultContentType, HttpParam* record);
    // Performs the transfer set up by InitCurl and frees everything record holds.
    bool ReleaseCurl(HttpParam* record);
    void FormatLogCurlTime(CURL* curl);
    bool IsCurlTimeElapsed() const;
    void SetLogTimeElapsed(bool on);
    void SetCurlTimeElapsed(CURL_TIME_ELAPSED value);

    // An empty sink makes the trace go to the log. Either way without the login token
    // (MaskSecrets).
    static void SetDebugTrace(bool on, const TraceSink& sink);
    // The text with the secrets' values replaced by "***": Authorization header lines, and
    // the login token and the QR code's temporary token as form and JSON fields. For debug
    // output.
    static std::string MaskSecrets(const std::string& text);
    // The certificate store libcurl verifies against when no bundle is set, when that file
    // is usable on this system; empty otherwise.
    static std::string SystemCaFile();
    // Whether `path` is a regular file holding at least one PEM certificate.
    static bool UsableCaFile(const std::string& path);
    static void SetLogCurlTimeElapsed(bool on);

    // libcurl callbacks; `client` is the HttpClient.
    static size_t HttpStringFuction(void* data, size_t size, size_t count, void* client);
    static size_t HttpFileFuction(void* data, size_t size, size_t count, void* client);
    static int XferInfoCallback(void* client, int64_t downloadTotal, int64_t downloadNow,
                                int64_t uploadTotal, int64_t uploadNow);
    static int HttpDebugFuction(CURL* curl, int kind, char* data, size_t size, void* client);
    // The end of a transfer: the trace's pieces still held back go out.
    void FlushTrace();

    const std::atomic<bool>* cancel;
    HttpParam* param = nullptr;
    HTTPTYPE type;
    std::string url;
    std::string userAgent;
    std::string postData;
    std::string filePath;
    std::string contentType;
    std::string caFile;
    std::string caPath;
    std::vector<std::string> headers;
    std::vector<FormItem> forms;
    Proxy proxy;
    int64_t fileSize = 0;
    // The most bytes the answer may hold; a larger one fails the transfer. 0: no limit.
    int64_t maxSize = 0;
    bool resume = false;
    bool followLocation = false;
    int timeout = 5;
    int uploadTimeout = 120;
    int downloadTimeout = 120;
    int connectTimeout = 3;
    int responseCode = 0;
    std::string errorString;
    std::string response;
    ProgressCallback progress;
    void* userData = nullptr;
    CURL_TIME_ELAPSED timeElapsed = TIME_ELAPSED_DEFAULT;

    // Set at start-up, before any transfer runs.
    static bool logCurlDebugTrace;
    static bool logCurlTimeElapsed;
    static TraceSink logCurlDebugTraceCB;

    // For tests: sees every whole-number option (libcurl's option code, value) this class
    // hands to libcurl, so limits can be checked without waiting for them. Empty otherwise.
    static std::function<void(int option, int64_t value)> optionObserver;

private:
    bool IsCanceled() const;
    // Counts the bytes of the answer; false once they pass maxSize.
    bool Accept(size_t bytes);
    void SetProxyAndTls(CURL* curl);
    // Addresses may come from the server or the page: only the web, also after redirects,
    // and a transfer begun over https never continues in the clear.
    void RestrictToWeb(CURL* curl) const;
    bool RestartDownload(HttpParam* record);
    // One piece of the trace, masked, to the sink or the log.
    static void EmitTrace(const std::string& piece);

    // How much of one kind of trace may wait for a place to cut.
    static constexpr size_t kMaxTraceCarry = 64 * 1024;

    int64_t m_received = 0;
    bool m_tooLarge = false;
    // Per kind of trace piece (libcurl's info types), what waits to be masked with what
    // follows.
    std::array<std::string, 7> m_traceCarry;
};

// One client run on a detached thread of its own, retried up to a count.
class HttpTask
{
public:
    using Callback =
        std::function<void(bool ok, int responseCode, const std::string& response, void* userData)>;

    // Takes the client; its cancel flag becomes this task's.
    HttpTask(HttpClient* client, const Callback& callback, void* userData);
    // Cancels a running request and waits until the thread is done with it.
    ~HttpTask();
    HttpTask(const HttpTask&) = delete;
    HttpTask& operator=(const HttpTask&) = delete;

    // Values below 2 mean one try.
    void SetRetryCount(int count);
    int GetRetryCount() const;
    bool Start();
    void Run();
    void Wait();
    bool IsRunning() const;
    pthread_t GetThreadId() const;

private:
    std::atomic<bool> m_running{false};
    pthread_t m_threadId = 0;
    int m_retryCount = 1;
    std::atomic<bool> m_canceled{false};
    HttpClient* m_client;
    Callback m_callback;
    void* m_userData;
};

// Owns libcurl's global state, and runs clients on threads of their own (a mode the rest of
// the program does not use). Thread ids are pthread ids; 0 means none.
class HttpManager
{
public:
    // The first call initialises libcurl; the program makes it once, before any worker runs.
    static HttpManager* Instance();
    // Cancels every request, waits for their threads and releases libcurl.
    static void Destory();

    // Takes the client and runs it on a new thread; callback runs on that thread.
    pthread_t Request(HttpClient* client, const HttpTask::Callback& callback, void* userData);
    // Takes the task; returns its thread id, or 0 (the task is destroyed) if no thread started.
    pthread_t RequestTask(HttpTask* task);
    bool IsExist(pthread_t threadId);
    // These four cancel the request and return once its thread is done with it.
    void Cancel(pthread_t threadId);
    void Remove(pthread_t threadId);
    void RemoveTask(HttpTask* task);
    void Clear();

    static HttpManager* manager;

private:
    HttpManager() = default;
    ~HttpManager() = default;

    std::mutex m_mutex;
    std::map<pthread_t, HttpTask*> m_tasks;
};

// Download throughput of an HTTP task (worker thread, progress relay to the UI thread
// included) against the curl command-line tool, from the same local server in one run, and
// the time from Request to Finished of a small request against the same request made with
// libcurl directly on the calling thread.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <curl/curl.h>
#include <httplib.h>

#include "framework/HttpTaskManager.h"
#include "log/log.h"
#include "net/http_client.h"

namespace {

using Clock = std::chrono::steady_clock;

// A 256 MiB body unless the first argument gives another size, three download rounds keeping the
// best one, and twenty small requests per client.
constexpr size_t kDefaultMiB = 256;
constexpr int kRounds = 3;
constexpr int kSmallRequests = 20;

double Seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Serves `body` from memory, so the server costs little next to the clients.
class Server
{
public:
    // Listens on a loopback port picked by bind_to_any_port, on its own thread. The constructor
    // returns only once is_running holds, so the first request cannot arrive before listening has
    // started.
    explicit Server(const std::string& body) : m_body(body)
    {
        m_server.Get("/file.bin", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content_provider(
                m_body.size(), "application/octet-stream",
                [this](size_t offset, size_t length, httplib::DataSink& sink) {
                    // Hands out at most 1 MiB per call; httplib calls again with the next offset
                    // until the whole declared size has been written.
                    const size_t chunk = std::min<size_t>(length, 1 << 20);
                    return sink.write(m_body.data() + offset, chunk);
                });
        });
        m_server.Post("/small", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(R"({"code":200})", "application/json");
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~Server()
    {
        // stop ends listen_after_bind, which the join waits for; joining first would never return.
        m_server.stop();
        m_thread.join();
    }
    QString Url(const char* path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(QLatin1String(path));
    }

private:
    // Only a reference: the body must outlive the server, as main's body, declared before it,
    // does.
    const std::string& m_body;
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
};

// -1 in both times marks a request that did not finish with result 0.
struct TaskTiming
{
    double total = -1;    // Request to Finished, the worker's poll included
    double transfer = -1; // first progress report to Finished
    int progressReports = 0;
};

// Runs the request and the event loop until Finished.
TaskTiming RunTask(const gui::HttpTask::HttpContextPtr& context)
{
    TaskTiming timing;
    const Clock::time_point start = Clock::now();
    Clock::time_point firstProgress = start;
    const gui::HttpTaskPtr task = gui::HttpTaskManager::Instance()->Request(context);
    QEventLoop loop;
    int result = -1;
    // The transfer time starts at the first progress report, so it leaves out the time before data
    // flows.
    QObject::connect(task.get(), &gui::HttpTask::Progress, &loop, [&](double, double) {
        if (timing.progressReports++ == 0) {
            firstProgress = Clock::now();
        }
    });
    QObject::connect(task.get(), &gui::HttpTask::Finished, &loop, [&](int r, const QVariantMap&) {
        result = r;
        loop.quit();
    });
    loop.exec();
    // Times are set only on success; main treats a negative total as failure.
    if (result == 0) {
        timing.total = Seconds(start);
        timing.transfer = Seconds(firstProgress);
    }
    return timing;
}

// libcurl write callback: appends each chunk to the std::string given as WRITEDATA. Returning less
// than size * count would make libcurl abort the transfer.
size_t Collect(char* data, size_t size, size_t count, void* text)
{
    static_cast<std::string*>(text)->append(data, size * count);
    return size * count;
}

// The small request made with a fresh easy handle on this thread, as a task's client does on
// its worker; the time from the start to the whole answer, -1 on failure.
double RunDirect(const QString& url)
{
    const Clock::time_point start = Clock::now();
    CURL* curl = curl_easy_init();
    if (!curl) {
        return -1;
    }
    const std::string address = url.toStdString();
    std::string answer;
    // An empty "Expect:" removes that header from the request.
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type:application/json;charset=UTF-8");
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "{}");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    const CURLcode code = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    // Counts only a transfer that succeeded and got back exactly the body the /small route sends;
    // anything else is -1.
    return code == CURLE_OK && answer == R"({"code":200})" ? Seconds(start) : -1;
}

// Sorts a copy and returns the element at size / 2: for the 20 values here, index 10, the upper of
// the two middle ones.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Starting the curl process counts in the time. QProcess::execute gives a negative value when curl
// cannot be started or crashes, so any nonzero code is a failure.
double RunCurl(const QString& url, const QString& path)
{
    const Clock::time_point start = Clock::now();
    const int code = QProcess::execute(QStringLiteral("curl"),
                                       {QStringLiteral("-sS"), QStringLiteral("-o"), path, url});
    return code == 0 ? Seconds(start) : -1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // A non-numeric or non-positive argument makes atoi give 0 or less, and so 1 MiB; "64" gives
    // 64 << 20 = 67108864 bytes.
    const size_t mib = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultMiB;
    const size_t size = mib << 20;

    // Only errors reach the console; the per-request log lines would be measured too.
    slog_set_level(SLOG_ERROR);
    // Qt's own messages are dropped as well.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    HttpManager::Instance();
    gui::HttpTaskManager::Instance()->Init(1);

    // Every byte is computed from its offset, so the body is not one repeated value.
    std::string body(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        body[i] = static_cast<char>((i * 2654435761u) >> 13);
    }
    Server server(body);
    QTemporaryDir dir;
    const QString taskFile = dir.filePath(QStringLiteral("task.bin"));
    const QString curlFile = dir.filePath(QStringLiteral("curl.bin"));

    double bestTask = 0;
    double bestTransfer = 0;
    double bestCurl = 0;
    int reports = 0;
    for (int round = 0; round < kRounds; ++round) {
        // Removing both files first makes the size check below see only this round's downloads.
        QFile::remove(taskFile);
        QFile::remove(curlFile);
        const TaskTiming task = RunTask(gui::HttpTask::CreateDownloadContext(
            server.Url("/file.bin"), taskFile));
        const double curl = RunCurl(server.Url("/file.bin"), curlFile);
        // Both files must have exactly the body's size, so a short download fails the run.
        if (task.total < 0 || curl < 0 || QFileInfo(taskFile).size() != qint64(size)
            || QFileInfo(curlFile).size() != qint64(size)) {
            std::fprintf(stderr, "download failed (task %.3f s, curl %.3f s)\n", task.total,
                         curl);
            return 1;
        }
        // Throughput in MiB/s, with the best round kept: 256 MiB in 0.5 s gives 512.
        bestTask = std::max(bestTask, mib / task.total);
        bestTransfer = std::max(bestTransfer, mib / task.transfer);
        bestCurl = std::max(bestCurl, mib / curl);
        // The report count printed is the last round's.
        reports = task.progressReports;
    }

    // Alternated, so that both meet the machine in the same state; the worker is idle, as
    // between a client's requests.
    std::vector<double> latencies;
    std::vector<double> direct;
    for (int i = 0; i < kSmallRequests; ++i) {
        auto context =
            gui::HttpTask::CreatePostContext(server.Url("/small"), QStringLiteral("{}"));
        const double seconds = RunTask(context).total;
        const double directSeconds = RunDirect(server.Url("/small"));
        if (seconds < 0 || directSeconds < 0) {
            std::fprintf(stderr, "small request failed\n");
            return 1;
        }
        latencies.push_back(seconds * 1000);
        direct.push_back(directSeconds * 1000);
    }
    // Sorted in place for the min and max below; Median sorts its own copy.
    std::sort(latencies.begin(), latencies.end());
    const double taskMedian = Median(latencies);
    const double directMedian = Median(direct);

    std::printf("download of %zu MiB from 127.0.0.1, best of %d rounds\n", mib, kRounds);
    std::printf("  %-34s %10.1f MiB/s\n", "HTTP task, Request to Finished", bestTask);
    std::printf("  %-34s %10.1f MiB/s\n", "HTTP task, transfer", bestTransfer);
    std::printf("  %-34s %10d\n", "progress reports relayed", reports);
    std::printf("  %-34s %10.1f MiB/s\n", "curl command (process included)", bestCurl);
    std::printf("  %-34s %10.2f\n", "ratio task/curl, Request to Finished", bestTask / bestCurl);
    std::printf("  %-34s %10.2f\n", "ratio task/curl, transfer", bestTransfer / bestCurl);
    std::printf("small POST, %d runs each\n", kSmallRequests);
    std::printf("  %-34s %10.2f ms\n", "HTTP task, Request to Finished", taskMedian);
    std::printf("  %-34s %10.2f ms\n", "  min", latencies.front());
    std::printf("  %-34s %10.2f ms\n", "  max", latencies.back());
    std::printf("  %-34s %10.2f ms\n", "libcurl on the calling thread", directMedian);
    std::printf("  %-34s %10.2f\n", "ratio task/libcurl, medians", taskMedian / directMedian);

    // The task manager is released before the HttpManager that was set up ahead of it.
    gui::HttpTaskManager::Instance()->Release();
    HttpManager::Destory();
    return 0;
}

// Download throughput of an HTTP task (worker thread, progress relay to the UI thread
// included) against the curl command-line tool, from the same local server in one run, and
// the time from Request to Finished of a small request.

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

#include <httplib.h>

#include "framework/HttpTaskManager.h"
#include "log/log.h"
#include "net/http_client.h"

namespace {

using Clock = std::chrono::steady_clock;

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
    explicit Server(const std::string& body) : m_body(body)
    {
        m_server.Get("/file.bin", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content_provider(
                m_body.size(), "application/octet-stream",
                [this](size_t offset, size_t length, httplib::DataSink& sink) {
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
        m_server.stop();
        m_thread.join();
    }
    QString Url(const char* path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(QLatin1String(path));
    }

private:
    const std::string& m_body;
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
};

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
    if (result == 0) {
        timing.total = Seconds(start);
        timing.transfer = Seconds(firstProgress);
    }
    return timing;
}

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
    const size_t mib = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultMiB;
    const size_t size = mib << 20;

    // Only errors reach the console; the per-request log lines would be measured too.
    slog_set_level(SLOG_ERROR);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    HttpManager::Instance();
    gui::HttpTaskManager::Instance()->Init(1);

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
        QFile::remove(taskFile);
        QFile::remove(curlFile);
        const TaskTiming task = RunTask(gui::HttpTask::CreateDownloadContext(
            server.Url("/file.bin"), taskFile));
        const double curl = RunCurl(server.Url("/file.bin"), curlFile);
        if (task.total < 0 || curl < 0 || QFileInfo(taskFile).size() != qint64(size)
            || QFileInfo(curlFile).size() != qint64(size)) {
            std::fprintf(stderr, "download failed (task %.3f s, curl %.3f s)\n", task.total,
                         curl);
            return 1;
        }
        bestTask = std::max(bestTask, mib / task.total);
        bestTransfer = std::max(bestTransfer, mib / task.transfer);
        bestCurl = std::max(bestCurl, mib / curl);
        reports = task.progressReports;
    }

    std::vector<double> latencies;
    for (int i = 0; i < kSmallRequests; ++i) {
        auto context =
            gui::HttpTask::CreatePostContext(server.Url("/small"), QStringLiteral("{}"));
        const double seconds = RunTask(context).total;
        if (seconds < 0) {
            std::fprintf(stderr, "small request failed\n");
            return 1;
        }
        latencies.push_back(seconds * 1000);
    }
    std::sort(latencies.begin(), latencies.end());

    std::printf("download of %zu MiB from 127.0.0.1, best of %d rounds\n", mib, kRounds);
    std::printf("  %-34s %10.1f MiB/s\n", "HTTP task, Request to Finished", bestTask);
    std::printf("  %-34s %10.1f MiB/s\n", "HTTP task, transfer", bestTransfer);
    std::printf("  %-34s %10d\n", "progress reports relayed", reports);
    std::printf("  %-34s %10.1f MiB/s\n", "curl command (process included)", bestCurl);
    std::printf("  %-34s %10.2f\n", "ratio task/curl, Request to Finished", bestTask / bestCurl);
    std::printf("  %-34s %10.2f\n", "ratio task/curl, transfer", bestTransfer / bestCurl);
    std::printf("small request, Request to Finished, %d runs (worker polls every 100 ms)\n",
                kSmallRequests);
    std::printf("  %-34s %10.1f ms\n", "median", latencies[latencies.size() / 2]);
    std::printf("  %-34s %10.1f ms\n", "min", latencies.front());
    std::printf("  %-34s %10.1f ms\n", "max", latencies.back());

    gui::HttpTaskManager::Instance()->Release();
    HttpManager::Destory();
    return 0;
}

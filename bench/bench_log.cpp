#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <spdlog/logger.h>
#include <spdlog/sinks/basic_file_sink.h>

#include "log/log.h"

// Entries per second written to a file by slog and by spdlog, side by side: slog in its
// default format and level with only the file enabled, spdlog to a basic file sink with a
// similar pattern. Both flush after every entry.

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kDefaultEntries = 200000;
constexpr int kRounds = 5;

// Four call sites in turn, with a counter in each text: slog folds long runs from one call site
// whose texts barely differ, and the benchmark must write every entry.
void slogEntry(int i)
{
    switch (i & 3) {
    case 0:
        slog(SLOG_INFO, "request %d finished in %d ms", i, i % 97);
        break;
    case 1:
        slog(SLOG_INFO, "cache miss for key k%08d", i);
        break;
    case 2:
        slog(SLOG_INFO, "window %d moved to %d,%d", i, i % 1920, i % 1080);
        break;
    default:
        slog(SLOG_INFO, "received %d bytes of %s", i * 3, "update.pkg");
        break;
    }
}

void spdlogEntry(spdlog::logger& logger, int i)
{
    switch (i & 3) {
    case 0:
        logger.info("request {} finished in {} ms", i, i % 97);
        break;
    case 1:
        logger.info("cache miss for key k{:08d}", i);
        break;
    case 2:
        logger.info("window {} moved to {},{}", i, i % 1920, i % 1080);
        break;
    default:
        logger.info("received {} bytes of {}", i * 3, "update.pkg");
        break;
    }
}

// Seconds for `threads` threads to log `total` entries between them; the clock starts once
// every thread is ready.
template <typename Entry> double timeEntries(int threads, int total, Entry entry)
{
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> workers;
    const int perThread = total / threads;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            ++ready;
            while (!go.load()) {
                std::this_thread::yield();
            }
            for (int i = t * perThread; i < (t + 1) * perThread; ++i) {
                entry(i);
            }
        });
    }
    while (ready.load() < threads) {
        std::this_thread::yield();
    }
    const Clock::time_point start = Clock::now();
    go = true;
    for (std::thread& worker : workers) {
        worker.join();
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

long countLines(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
}

struct Result
{
    double rate = 0; // best of the rounds, entries per second
    long lines = 0;  // lines the last round left in its file
};

bool runSlog(const fs::path& dir, int threads, int total, Result& result)
{
    const fs::path file = dir / "slog.log";
    if (!slog_init(dir.c_str(), "slog.log")) {
        std::fprintf(stderr, "slog could not open a file in %s\n", dir.c_str());
        return false;
    }
    const double seconds = timeEntries(threads, total, slogEntry);
    slog_release();
    result.rate = std::max(result.rate, total / seconds);
    result.lines = countLines(file);
    fs::remove(file);
    return true;
}

bool runSpdlog(const fs::path& dir, int threads, int total, Result& result)
{
    const fs::path file = dir / "spdlog.log";
    double seconds = 0;
    {
        auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(file.string(), true);
        spdlog::logger logger("bench", sink);
        logger.set_pattern("%H:%M:%S.%e [%l] TID=%t : %v");
        logger.set_level(spdlog::level::info);
        logger.flush_on(spdlog::level::trace);
        seconds = timeEntries(threads, total, [&logger](int i) { spdlogEntry(logger, i); });
    }
    result.rate = std::max(result.rate, total / seconds);
    result.lines = countLines(file);
    fs::remove(file);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const int total = argc > 1 ? std::max(2, std::atoi(argv[1])) & ~1 : kDefaultEntries;
    std::error_code error;
    std::string pattern = (fs::temp_directory_path(error) / "bench_log.XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::fprintf(stderr, "cannot create %s\n", pattern.c_str());
        return 1;
    }
    const fs::path dir = pattern;
    slog_set_mode(SLOG_MODE_FILE);

    std::printf("Entries per second written to a file, flushed after every entry; best of %d "
                "rounds of %d entries.\n\n",
                kRounds, total);
    std::printf("%-10s %14s %14s %12s %12s %12s\n", "case", "slog lines", "spdlog lines", "slog/s",
                "spdlog/s", "slog/spdlog");
    bool ok = true;
    for (int threads : {1, 2}) {
        Result slogResult;
        Result spdlogResult;
        // Alternating the two evens out disturbance from other work on the machine.
        for (int round = 0; round < kRounds && ok; ++round) {
            ok = runSlog(dir, threads, total, slogResult) &&
                 runSpdlog(dir, threads, total, spdlogResult);
        }
        if (!ok) {
            break;
        }
        char label[16];
        std::snprintf(label, sizeof(label), "%d thread%s", threads, threads > 1 ? "s" : "");
        std::printf("%-10s %14ld %14ld %12.0f %12.0f %12.2f\n", label, slogResult.lines,
                    spdlogResult.lines, slogResult.rate, spdlogResult.rate,
                    slogResult.rate / spdlogResult.rate);
    }
    fs::remove_all(dir, error);
    return ok ? 0 : 1;
}

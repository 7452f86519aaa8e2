// lumetra-devserver: the platform's server and page, stood in for on this machine.

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include <pthread.h>

#include <QCoreApplication>

#include "devserver/DevServer.h"
#include "devserver/Log.h"
#include "devserver/Options.h"

int main(int argc, char* argv[])
{
    // SIGINT and SIGTERM are taken by a thread of our own with sigwait(), so the server's
    // threads never run a handler. Blocked before any thread starts, so all inherit it.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A client hanging up mid-answer must not end the process.
    std::signal(SIGPIPE, SIG_IGN);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("lumetra-devserver"));
    QCoreApplication::setApplicationVersion(QStringLiteral(LUMETRA_VERSION));
    Q_INIT_RESOURCE(devserver);

    devserver::Options options;
    QString error;
    switch (devserver::ParseOptions(QCoreApplication::arguments(), &options, &error)) {
    case devserver::ParseResult::Exit:
        return 0;
    case devserver::ParseResult::Error:
        std::fprintf(stderr, "lumetra-devserver: %s\nTry --help.\n", qPrintable(error));
        return 2;
    case devserver::ParseResult::Run:
        break;
    }

    devserver::DevServer server(options);
    if (!server.Start(&error)) {
        std::fprintf(stderr, "lumetra-devserver: %s\n", qPrintable(error));
        return 1;
    }
    // Scripts and tests read the port from this first line.
    std::printf("lumetra-devserver listening on http://127.0.0.1:%d\n", server.Port());
    std::fflush(stdout);
    devserver::LogLine(QStringLiteral("data folder %1, update mode %2")
                           .arg(options.dataDir, devserver::UpdateModeName(options.updateMode)));

    std::atomic<bool> finished{false};
    std::thread watcher([&] {
        int received = 0;
        sigwait(&stopSignals, &received);
        if (finished) {
            return;
        }
        devserver::LogLine(QStringLiteral("signal %1: shutting down").arg(received));
        // Stop() only reaches a server that is already listening; repeat until it took.
        while (!finished) {
            server.Stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });

    const bool ok = server.Run();
    finished = true;
    // Wakes the watcher if no signal came; it is blocked in every thread, so nothing else
    // sees it.
    pthread_kill(watcher.native_handle(), SIGTERM);
    watcher.join();
    devserver::LogLine(ok ? QStringLiteral("stopped") : QStringLiteral("serving failed"));
    return ok ? 0 : 1;
}

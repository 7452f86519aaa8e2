#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QtDebug>

#include "app/MyApp.h"
#include "framework/Application.h"

namespace {

// Answers --help and --version before anything else starts (no display, log or lock needed);
// true when the program should go on. Other arguments are left to the program and to Qt.
bool HandleCommandLine(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        QStringLiteral("Desktop client of an online school: lessons, exams and their "
                       "supervision."));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Print these options and exit."));
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Print the version and exit."));
    const QCommandLineOption noLogin(
        QStringLiteral("nologin"),
        QStringLiteral("Show the login dialog even when a sign-in is stored."));
    parser.addOptions({help, version, noLogin});
    // Unknown arguments (Qt's and the browser engine's own) are not an error here.
    parser.parse(arguments);
    if (parser.isSet(version)) {
        std::printf("%s %s\n", LUMETRA_APP_NAME, LUMETRA_VERSION);
        return false;
    }
    if (parser.isSet(help)) {
        // The help text names the program after the application object, which needs no
        // display in its core form.
        QCoreApplication core(argc, argv);
        // The parser's own text would name the options with two dashes; "-nologin" takes one.
        QString text = parser.helpText();
        text.replace(QStringLiteral("--nologin"), QStringLiteral("-nologin "));
        std::fputs(qPrintable(text), stdout);
        return false;
    }
    return true;
}

// Asks short time slices for the calling thread, the UI thread: woken by a timer, an input
// event or a worker's result, it then runs at once instead of queueing behind a busy thread
// on its core (kernels from 6.12 take the request; older ones keep their scheduling). It
// takes no larger share of the processor, and threads and programs started from it keep the
// usual slices, so the checks' workers and the tools they run are not slowed.
void PreferPromptWakeUps()
{
    // The kernel's struct sched_attr, which the C library does not declare here.
    struct Attributes
    {
        std::uint32_t size;
        std::uint32_t policy;
        std::uint64_t flags;
        std::int32_t nice;
        std::uint32_t priority;
        std::uint64_t runtime; // for ordinary threads, the slice asked for, in ns
        std::uint64_t deadline;
        std::uint64_t period;
    };
    constexpr std::uint64_t kResetOnFork = 0x01;   // SCHED_FLAG_RESET_ON_FORK
    constexpr std::uint64_t kSliceNs = 100 * 1000; // the shortest the kernel grants
    // A policy chosen at the start (a batch or real-time one) stays as it was.
    if ((::sched_getscheduler(0) & ~SCHED_RESET_ON_FORK) != SCHED_OTHER) {
        return;
    }
    Attributes attributes{};
    attributes.size = sizeof attributes;
    attributes.policy = SCHED_OTHER;
    attributes.flags = kResetOnFork;
    // Unchanged: a process started with a nice value keeps it.
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, 0);
    attributes.nice = errno == 0 ? nice : 0;
    attributes.runtime = kSliceNs;
    if (::syscall(SYS_sched_setattr, 0, &attributes, 0) != 0) {
        qInfo().noquote() << "[app] short time slices for the UI thread refused:"
                          << std::strerror(errno);
    }
}

} // namespace

int main(int argc, char** argv)
{
#ifndef LUMETRA_USER_DEPLOYMENT_SETTINGS
    // Released builds: another process of the same user may neither attach to this one nor
    // read its memory (the exam page, the sign-in token). Development builds stay open to
    // debuggers and to the tests that play one.
    if (::prctl(PR_SET_DUMPABLE, 0) != 0) {
        std::perror("prctl(PR_SET_DUMPABLE)");
    }
#endif
    if (!HandleCommandLine(argc, argv)) {
        return 0;
    }
    // Before the HTTP library and Qt read any of it.
    const QStringList refused = MyApp::SanitizeLaunch(argc, argv);
    gui::GlobalApp::Init(QStringLiteral(LUMETRA_APP_NAME), QString(), QString());
    qInfo() << "app version:" << LUMETRA_VERSION;
    if (!refused.isEmpty()) {
        qWarning().noquote() << "refused from the launch:" << refused.join(QLatin1Char(' '));
    }

    PreferPromptWakeUps();
    MyApp app(argc, argv);
    app.SetRefusedLaunch(refused);
    int code = -1;
    try {
        code = app.Run(argc, argv, true);
    } catch (const char* text) {
        qFatal("%s", text);
    }
    gui::GlobalApp::Release();
    qInfo() << "app release result:" << code;
    return code;
}

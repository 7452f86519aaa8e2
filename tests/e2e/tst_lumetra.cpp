// The real program started as a process under the test's display.

#include <cstdint>
#include <functional>

#include <sys/syscall.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QHostAddress>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "tests/e2e/XWindows.h"

// Drives the client binary as a separate process through each slot: most tests write its files
// under the temporary folder, start it with RunUntil, and check what it printed, left on disk or
// showed in /proc while it ran. init runs before every slot and every data row, so each starts
// from an empty folder holding only a valid sign-in.
class TestLumetra : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void startShowsPageAndClosesCleanly_data();
    void startShowsPageAndClosesCleanly();
    void browserCacheIsClearedAtStart();
    void browserConfiguration_data();
    void browserConfiguration();
    void launchOpensNoDebugger_data();
    void launchOpensNoDebugger();
    void onlyTheUiThreadAsksForShortSlices();
    void signInChoice_data();
    void signInChoice();
    void signInThroughTheDevserverIsKept();
    void loginDialogOnTheAccessibilityBus();
    void updateCheckAtStart_data();
    void updateCheckAtStart();
    void secondStartHandsOverAndEnds();
    void answersWithoutStarting_data();
    void answersWithoutStarting();

private:
    // Starts the program, waits for `readyLine` on its output, runs `whileRunning` with its
    // pid, closes its window and returns its exit code (or -1000 when it did not end).
    int RunUntil(const QString& readyLine, const QStringList& arguments = {},
                 const std::function<void(qint64 pid)>& whileRunning = {});
    // Stores a sign-in whose token expires at `exp` (seconds since the epoch).
    bool StoreSignIn(qint64 exp, int userId = 42);
    // Starts the devserver on a free port; returns its base address, empty on failure.
    QString StartDevserver(QProcess& server, const QStringList& extra = {});
    // Paths under data/lumetra inside the XDG_DATA_HOME that RunUntil sets; Data(QString()) is
    // that folder itself, and init creates it.
    QString Data(const QString& name) const { return m_dir.filePath("data/lumetra/" + name); }
    QString LogText() const;
    // Writes `html` as the page and makes it the program's web address.
    bool UsePage(const QByteArray& html);

    // One temporary folder for the whole run; init empties and refills it, so tests share its path
    // but never its contents.
    QTemporaryDir m_dir;
    // Collects the merged output of every RunUntil call; only init or a test clears it, so a
    // second run in one test appends to the first.
    QByteArray m_output;
};

void TestLumetra::init()
{
    // A temporary folder that failed to create would make every path below point nowhere useful.
    QVERIFY(m_dir.isValid());
    // Removes the folder itself along with everything left by the previous slot or row; the mkpath
    // calls below recreate it.
    QDir(m_dir.path()).removeRecursively();
    QVERIFY(QDir().mkpath(Data(QString())));
    QVERIFY(QDir().mkpath(m_dir.filePath("runtime")));
    // Owner-only access (0700) is what the XDG base directory rules ask of XDG_RUNTIME_DIR, which
    // RunUntil points here.
    QFile::setPermissions(m_dir.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner
                                                         | QFile::ExeOwner);
    m_output.clear();
    // A sign-in valid for another hour keeps the login dialog away; the tests that want the dialog
    // delete or replace this file.
    QVERIFY(StoreSignIn(QDateTime::currentSecsSinceEpoch() + 3600));
}

// Builds a token of three dot-separated parts whose middle part carries `exp`. For exp = 5 that
// part is {"exp":5} in base64url without padding, "eyJleHAiOjV9". The token goes into a JSON
// record with the user id and a nickname, and the whole record is base64-encoded into user/info.
bool TestLumetra::StoreSignIn(qint64 exp, int userId)
{
    const auto part = [](const QByteArray& json) {
        return json.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    };
    const QByteArray token = part(R"({"alg":"HS256"})") + "."
                             + part(QStringLiteral(R"({"exp":%1})").arg(exp).toUtf8()) + ".sig";
    const QByteArray record = R"({"token":")" + token + R"(","userId":)"
                              + QByteArray::number(userId) + R"(,"nickName":"demo"})";
    QDir().mkpath(Data("user"));
    QFile file(Data("user/info"));
    // True only when the file opened and something was written; an empty record never counts as
    // stored.
    return file.open(QIODevice::WriteOnly) && file.write(record.toBase64()) > 0;
}

// Overwrites any global.ini, so the program ends up with only this [Debug] WebUrl entry.
bool TestLumetra::UsePage(const QByteArray& html)
{
    const QString page = m_dir.filePath("page.html");
    QFile pageFile(page);
    QFile ini(Data("global.ini"));
    return pageFile.open(QIODevice::WriteOnly) && pageFile.write(html) == html.size()
           && ini.open(QIODevice::WriteOnly)
           && ini.write("[Debug]\nWebUrl=" + QUrl::fromLocalFile(page).toEncoded() + "\n") > 0;
}

// Port 0 lets the server choose a free port, so parallel runs do not collide. The caller owns the
// process and must terminate it.
QString TestLumetra::StartDevserver(QProcess& server, const QStringList& extra)
{
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(QStringLiteral(LUMETRA_DEVSERVER_BIN),
                 QStringList{"--port", "0", "--data-dir", m_dir.filePath("server")} + extra);
    if (!server.waitForStarted(10000)) {
        return QString();
    }
    QByteArray banner;
    const QRegularExpression listening(R"(listening on (http://127\.0\.0\.1:\d+))");
    QRegularExpressionMatch match;
    // The match is tried before every read, so a banner that arrives in one chunk ends the loop at
    // once. The loop also ends after 10 seconds without new output, and then an empty string is
    // returned.
    while (!(match = listening.match(QString::fromUtf8(banner))).hasMatch()
           && server.waitForReadyRead(10000)) {
        banner += server.readAll();
    }
    return match.hasMatch() ? match.captured(1) : QString();
}

int TestLumetra::RunUntil(const QString& readyLine, const QStringList& arguments,
                          const std::function<void(qint64 pid)>& whileRunning)
{
    // HOME and the XDG folders all point into the temporary folder, so the program's data,
    // settings, cache and runtime files stay out of the real user's home.
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", m_dir.path());
    env.insert("XDG_DATA_HOME", m_dir.filePath("data"));
    env.insert("XDG_CONFIG_HOME", m_dir.filePath("config"));
    env.insert("XDG_CACHE_HOME", m_dir.filePath("cache"));
    env.insert("XDG_RUNTIME_DIR", m_dir.filePath("runtime"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(LUMETRA_BIN), arguments);
    if (!process.waitForStarted(10000)) {
        return -1000;
    }
    QElapsedTimer timer;
    timer.start();
    // m_output is searched as a whole, so a ready line left from an earlier run in the same test
    // would end this wait at once. The wait also ends after 60 seconds or when the program exits
    // early, and either way the checks below then see the failure.
    while (!m_output.contains(readyLine.toUtf8()) && timer.elapsed() < 60000
           && process.state() == QProcess::Running) {
        // A 200 ms poll re-checks the time limit and the process state even while the program
        // prints nothing.
        process.waitForReadyRead(200);
        m_output += process.readAll();
    }
    // whileRunning is skipped when the program has already ended, so callbacks must leave their
    // results in a state the test reads as failure.
    if (whileRunning && process.state() == QProcess::Running) {
        whileRunning(process.processId());
    }
    // Closes whatever the program shows until it ends: a dialog may be followed by the main
    // window, and a window may not be mapped the instant its line is written.
    timer.restart();
    // Close requests repeat every 300 ms for up to 30 seconds, because one request may reach a
    // window before it is mapped.
    while (process.state() == QProcess::Running && timer.elapsed() < 30000) {
        CloseWindowsOf(process.processId());
        process.waitForFinished(300);
        m_output += process.readAll();
    }
    if (process.state() != QProcess::NotRunning) {
        // -1000 cannot collide with any exit code the program reports (0 to 255 here), so tests
        // can tell a hang from a failed start.
        process.kill();
        process.waitForFinished();
        m_output += process.readAll();
        return -1000;
    }
    m_output += process.readAll();
    return process.exitCode();
}

// Returns an empty string both when there is no log file and when there are several, so tests that
// expect a log need exactly one.
QString TestLumetra::LogText() const
{
    const QStringList logs = QDir(Data("logs")).entryList({"lumetra_*.log"}, QDir::Files);
    if (logs.size() != 1) {
        return QString();
    }
    QFile file(Data("logs/" + logs.first()));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void TestLumetra::startShowsPageAndClosesCleanly_data()
{
    // config is the global.ini text, with %PAGE% standing for the page's file URL; an empty config
    // means no global.ini at all.
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<bool>("withPage");
    QTest::addColumn<bool>("debugLog");
    QTest::addColumn<bool>("logFolderBlocked");

    QTest::newRow("page from Debug/WebUrl") << QByteArray("[Debug]\nWebUrl=%PAGE%\n") << true
                                            << false << false;
    QTest::newRow("Debug/Log writes debug entries")
        << QByteArray("[Debug]\nWebUrl=%PAGE%\nLog=true\n") << true << true << false;
    QTest::newRow("Debug/HttpLog switches the HTTP trace on")
        << QByteArray("[Debug]\nWebUrl=%PAGE%\nHttpLog=true\n") << true << false << false;
    QTest::newRow("no global.ini") << QByteArray() << false << false << false;
    // Broken text with no WebUrl: the program must start on its built-in defaults, so no page load
    // is awaited.
    QTest::newRow("malformed global.ini")
        << QByteArray("\x01\x02[[[App\nVideoRate=abc\n=\n[Debug\nLog") << false << false << false;
    // logFolderBlocked places a plain file named logs where the log folder would be created.
    QTest::newRow("log folder cannot be created")
        << QByteArray("[Debug]\nWebUrl=%PAGE%\n") << true << false << true;
}

void TestLumetra::startShowsPageAndClosesCleanly()
{
    QFETCH(QByteArray, config);
    QFETCH(bool, withPage);
    QFETCH(bool, debugLog);
    QFETCH(bool, logFolderBlocked);

    const QString page = m_dir.filePath("page.html");
    QFile pageFile(page);
    QVERIFY(pageFile.open(QIODevice::WriteOnly));
    pageFile.write("<html><body><h1>Lesson</h1><script>console.log('page marker');</script>"
                   "</body></html>");
    pageFile.close();
    if (!config.isEmpty()) {
        config.replace("%PAGE%", QUrl::fromLocalFile(page).toEncoded());
        QFile ini(Data("global.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write(config);
    }
    // Opening for writing creates an empty file, and the blocker is closed when it goes out of
    // scope.
    if (logFolderBlocked) {
        QFile blocker(Data("logs"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }

    const QString loaded = QStringLiteral("[CefView]:finish load.");
    // Without a page there is no load event, so the run waits for the end of web setup instead.
    const int code = RunUntil(withPage ? loaded : QStringLiteral("Init web end"));
    const QString out = QString::fromUtf8(m_output);
    QVERIFY2(code == 0, qPrintable(out));

    // Standard output carries every entry, the log file the same up to its release.
    QStringList expected = {"app version: 1.0.2", "app init",       "Qt Version:",
                            "init config ok",     "init locale ok", "init translator ok",
                            "init theme ok",      "begin cef",      "end cef",
                            "init window"};
    if (withPage) {
        expected << loaded;
    }
    expected << "app release"
             << "App release: 0";
    // Each line is searched from where the previous one was found, so entries must appear in this
    // order. For "app init" found at 40, "Qt Version:" is searched from 40 onward.
    int at = 0;
    for (const QString& line : qAsConst(expected)) {
        const int found = out.indexOf(line, at);
        QVERIFY2(found >= 0, qPrintable("missing or out of order: " + line + "\n" + out));
        at = found;
    }
    QVERIFY(out.contains("app release result: 0"));
    QVERIFY(out.contains("mainWindow init end"));
    QCOMPARE(out.contains("set the web url: file://"), withPage);
    QCOMPARE(out.contains("set debug log"), debugLog);
    // config already has %PAGE% replaced, but only the HttpLog flag matters here, so the
    // expectation follows that row's ini text.
    QCOMPARE(out.contains("set http log"), config.contains("HttpLog=true"));
    QVERIFY(out.contains("curl version:libcurl/"));
    // The page's console message reaches the output as a debug entry, so it appears only when
    // Debug/Log is on.
    QCOMPARE(out.contains(QRegularExpression(R"(\[debug\] TID=\S+ : \[CefView\]: console page marker)")),
             debugLog);

    const QString log = LogText();
    if (logFolderBlocked) {
        // With the folder blocked, errors still reach standard output, and no log file may exist.
        QVERIFY(log.isEmpty());
        QVERIFY(out.contains("[error] TID="));
        QVERIFY(out.contains("failed to open log file"));
        return;
    }
    // The multiline anchors require one whole log line of the form "hh:mm:ss.mmm [info] TID=<id> :
    // app version: 1.0.2".
    QVERIFY2(log.contains(QRegularExpression(R"(^\d\d:\d\d:\d\d\.\d{3} \[info\] TID=\S+ : app version: 1\.0\.2$)",
                                             QRegularExpression::MultilineOption)),
             qPrintable(log));
    QVERIFY(log.contains("App release: 0"));
    // The release result is printed after the log file is released, so it reaches standard output
    // only.
    QVERIFY(!log.contains("app release result"));
    QCOMPARE(log.contains("[debug]"), debugLog);
}

namespace {

// The time slice thread `tid` asked for, in ns (0 where the kernel keeps none of its own).
std::uint64_t AskedSlice(qint64 tid)
{
    // The fields follow the kernel's struct sched_attr in order; runtime is the slice the thread
    // asked for.
    struct Attributes
    {
        std::uint32_t size;
        std::uint32_t policy;
        std::uint64_t flags;
        std::int32_t nice;
        std::uint32_t priority;
        std::uint64_t runtime;
        std::uint64_t deadline;
        std::uint64_t period;
    } attributes{};
    // `size` is passed as the struct's size, and flags must be 0. A failed call, for instance for
    // a thread that has already ended, also yields 0.
    if (::syscall(SYS_sched_getattr, static_cast<pid_t>(tid), &attributes, sizeof attributes, 0) !=
        0) {
        return 0;
    }
    return attributes.runtime;
}

// The engine's flags as the program's browser helper processes were started with them.
QStringList EngineFlagsOfChildren(qint64 parent)
{
    QStringList flags;
    // Non-numeric entries such as "self" or "sys" are read too; their stat either fails to open or
    // names some other parent.
    const QStringList pids = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        QFile stat("/proc/" + pid + "/stat");
        if (!stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        // The parent's pid is the second field after the parenthesised command name.
        const QByteArray text = stat.readAll();
        // The command name may contain spaces or ')', so fields start after the last ')'. For "812
        // (helper) S 800 812 ...", fields[0] is "S" and fields[1] is "800".
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        // Only direct children of the program are matched, not their own children.
        if (fields.size() < 2 || fields.at(1).toLongLong() != parent) {
            continue;
        }
        // environ holds the environment the child was started with, so later changes inside the
        // child are not seen.
        QFile environ("/proc/" + pid + "/environ");
        if (!environ.open(QIODevice::ReadOnly)) {
            continue;
        }
        for (const QByteArray& entry : environ.readAll().split('\0')) {
            if (entry.startsWith("QTWEBENGINE_CHROMIUM_FLAGS=")) {
                // The value is everything after the first '=', so '=' inside the flags survives.
                flags << QString::fromLocal8Bit(entry.mid(entry.indexOf('=') + 1));
            }
        }
    }
    return flags;
}

} // namespace

void TestLumetra::browserConfiguration_data()
{
    // The empty QByteArray leaves App/HardwareAcceleration out of global.ini entirely.
    QTest::addColumn<QByteArray>("acceleration"); // App/HardwareAcceleration; empty: unset
    QTest::addColumn<QStringList>("environment"); // "NAME=value" the program starts with
    // gpuSwitches: all three software-rendering switches must be present in every helper's engine
    // flags, or all three absent.
    QTest::addColumn<bool>("gpuSwitches");
    QTest::addColumn<bool>("openGl"); // the program's windows are drawn through OpenGL

    QTest::newRow("default: no hardware acceleration")
        << QByteArray() << QStringList() << true << false;
    QTest::newRow("hardware acceleration off")
        << QByteArray("false") << QStringList() << true << false;
    QTest::newRow("hardware acceleration on")
        << QByteArray("true") << QStringList() << false << true;
    // Restarted after the setting was switched on: what the previous run chose is no longer
    // in force.
    QTest::newRow("switched on, restarted")
        << QByteArray("true")
        << QStringList{"QT_XCB_GL_INTEGRATION=none", "QT_QUICK_BACKEND=software",
                       "LUMETRA_DRAWING_CHOSEN=QT_XCB_GL_INTEGRATION QT_QUICK_BACKEND"}
        << false << true;
    // Without the marker variable, the user's own GL choice stays in force even with acceleration
    // off, so OpenGL is used while the engine still gets the GPU switches.
    QTest::newRow("the user's own GL choice is kept")
        << QByteArray("false") << QStringList{"QT_XCB_GL_INTEGRATION=xcb_glx"} << true << true;
}

void TestLumetra::browserConfiguration()
{
    QFETCH(QByteArray, acceleration);
    QFETCH(QStringList, environment);
    QFETCH(bool, gpuSwitches);
    QFETCH(bool, openGl);

    const QString page = m_dir.filePath("page.html");
    QFile pageFile(page);
    QVERIFY(pageFile.open(QIODevice::WriteOnly));
    // The page logs the user agent and whether the window.CallBridge object exists, so both show
    // up in the debug output.
    pageFile.write("<html><body><script>console.log('agent=' + navigator.userAgent + "
                   "' bridge=' + typeof window.CallBridge);</script></body></html>");
    pageFile.close();
    QByteArray config = "[Debug]\nLog=true\nWebUrl=" + QUrl::fromLocalFile(page).toEncoded() + "\n";
    if (!acceleration.isEmpty()) {
        config += "[App]\nHardwareAcceleration=" + acceleration + "\n";
    }
    QFile ini(Data("global.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(config);
    ini.close();

    // Switches the program was started with do not reach the engine: only ours do, whatever
    // this machine's own environment holds.
    environment << QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS=--lumetra-test-marker");
    // The program inherits this process's environment through RunUntil, so these variables are
    // saved, cleared and set here, then restored afterwards. A null saved value means the variable
    // was unset.
    QMap<QByteArray, QByteArray> saved;
    for (const char* name :
         {"QTWEBENGINE_CHROMIUM_FLAGS", "QT_XCB_GL_INTEGRATION", "QT_QUICK_BACKEND"}) {
        saved.insert(name, qgetenv(name));
        qunsetenv(name);
    }
    for (const QString& entry : qAsConst(environment)) {
        // For "QT_QUICK_BACKEND=software", section 0 is the name and section 1 onward is the
        // value, so '=' inside the value is kept.
        const QByteArray name = entry.section('=', 0, 0).toLatin1();
        if (!saved.contains(name)) {
            saved.insert(name, qgetenv(name.constData()));
        }
        qputenv(name.constData(), entry.section('=', 1).toLocal8Bit());
    }
    QStringList flags;
    QByteArray maps;
    // Flags and mappings are read while the page is loaded, since both vanish once the program and
    // its helpers end.
    const int code = RunUntil(QStringLiteral("[CefView]:finish load."), {}, [&](qint64 pid) {
        flags = EngineFlagsOfChildren(pid);
        QFile file(QStringLiteral("/proc/%1/maps").arg(pid));
        if (file.open(QIODevice::ReadOnly)) {
            maps = file.readAll();
        }
    });
    for (auto it = saved.cbegin(); it != saved.cend(); ++it) {
        // qgetenv returns a null QByteArray for an unset variable, so it is unset again rather
        // than set to empty.
        if (it.value().isNull()) {
            qunsetenv(it.key().constData());
        } else {
            qputenv(it.key().constData(), it.value());
        }
    }
    const QString out = QString::fromUtf8(m_output);
    QVERIFY2(code == 0, qPrintable(out));
    // Qt's X11 plugin loads its GL integration only where windows are drawn through OpenGL.
    QVERIFY2(!maps.isEmpty(), "the program's mappings were not read");
    QCOMPARE(maps.contains("libqxcb-glx-integration.so"), openGl);
    QVERIFY2(out.contains("console agent=lumetra/1.0.2 (pc;windows;cef) bridge=object"),
             qPrintable(out));
    // Exactly one refusal line: the marker is reported once, not once per helper or per start
    // attempt.
    QCOMPARE(out.count("[browser]: refused from the launch: --lumetra-test-marker"), 1);

    // The engine's helper processes carry what the program asked of the engine.
    QVERIFY2(!flags.isEmpty(), "no browser helper process found");
    for (const QString& line : qAsConst(flags)) {
        const QStringList words = line.split(' ', Qt::SkipEmptyParts);
        QVERIFY2(!words.contains("--lumetra-test-marker"), qPrintable(line));
        QVERIFY2(words.contains("--use-mock-keychain"), qPrintable(line));
        for (const char* gpu :
             {"--disable-gpu", "--disable-gpu-compositing", "--enable-software-rendering"}) {
            // The switch name is joined with the line only to label a failure.
            QVERIFY2(words.contains(gpu) == gpuSwitches, qPrintable(gpu + (" in " + line)));
        }
    }
}

void TestLumetra::launchOpensNoDebugger_data()
{
    // Each row either sets a variable or passes arguments; %1 is replaced by a port nothing
    // listens on when the program starts.
    QTest::addColumn<QByteArray>("variable");   // NAME=value, %1 the port
    QTest::addColumn<QStringList>("arguments"); // %1 the port
    QTest::addColumn<QString>("refused");       // what the log names

    QTest::newRow("the engine's debugging variable")
        << QByteArray("QTWEBENGINE_REMOTE_DEBUGGING=%1") << QStringList()
        << "[browser]: refused from the launch: QTWEBENGINE_REMOTE_DEBUGGING";
    QTest::newRow("a debugging switch among the engine's switches")
        << QByteArray("QTWEBENGINE_CHROMIUM_FLAGS=--remote-debugging-port=%1") << QStringList()
        << "[browser]: refused from the launch: --remote-debugging-port=";
    QTest::newRow("a debugging switch on the command line")
        << QByteArray() << QStringList{"--remote-debugging-port=%1"}
        << "refused from the launch: --remote-debugging-port=";
    QTest::newRow("the windows served over VNC, by argument")
        << QByteArray() << QStringList{"-platform", "vnc:port=%1"}
        << "refused from the launch: -platform vnc:port=";
    QTest::newRow("the windows served over VNC, by variable")
        << QByteArray("QT_QPA_PLATFORM=vnc:port=%1") << QStringList()
        << "refused from the launch: QT_QPA_PLATFORM=vnc:port=";
}

// The exam page must not be open to a debugger, or the windows to another screen, that the
// student starts the program with.
// Woken, the UI thread runs at once rather than after a busy thread on its core; every other
// thread and process keeps the usual slice, so the checks and the engine are not slowed.
void TestLumetra::onlyTheUiThreadAsksForShortSlices()
{
    // The test's own thread shows the slice an ordinary thread gets on this kernel; every other
    // thread of the program is held to it.
    const std::uint64_t usual = AskedSlice(::syscall(SYS_gettid));
    if (usual == 0) {
        QSKIP("this kernel keeps no time slices of the threads' own");
    }
    QVERIFY(UsePage("<html><body>exam</body></html>"));
    qint64 client = 0;
    QHash<qint64, std::uint64_t> slices; // thread of the client or of a child -> its slice
    // Threads are collected while the page is loaded, so the engine's helper processes and their
    // threads exist.
    const int code = RunUntil(QStringLiteral("[CefView]:finish load."), {}, [&](qint64 pid) {
        client = pid;
        // Direct children are found by the exact "PPid:\t<pid>" line in /proc/<n>/status.
        QList<qint64> processes{pid};
        for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
            QFile status(QStringLiteral("/proc/%1/status").arg(entry));
            if (status.open(QIODevice::ReadOnly) &&
                status.readAll().contains("\nPPid:\t" + QByteArray::number(pid) + "\n")) {
                processes << entry.toLongLong();
            }
        }
        for (qint64 process : processes) {
            for (const QString& task :
                 QDir(QStringLiteral("/proc/%1/task").arg(process)).entryList(QDir::Dirs)) {
                // entryList(QDir::Dirs) includes "." and "..", which convert to 0 and are skipped
                // here.
                if (task.toLongLong() > 0) {
                    slices.insert(task.toLongLong(), AskedSlice(task.toLongLong()));
                }
            }
        }
    });
    QVERIFY2(code == 0, m_output.constData());
    // The main thread's id equals the process id, so the client's own entry is its UI thread:
    // 100000 ns, a tenth of a millisecond.
    QCOMPARE(slices.value(client), std::uint64_t(100000));
    // More than ten threads show the scan really reached the client and its helpers, not an empty
    // or partial set.
    QVERIFY2(slices.size() > 10, qPrintable(QString::number(slices.size())));
    for (auto it = slices.cbegin(); it != slices.cend(); ++it) {
        if (it.key() != client) {
            QCOMPARE(it.value(), usual);
        }
    }
}

void TestLumetra::launchOpensNoDebugger()
{
    QFETCH(QByteArray, variable);
    QFETCH(QStringList, arguments);
    QFETCH(QString, refused);

    // Listening on port 0 and closing again yields a port free at this moment, which the launch
    // then asks to open.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::Any));
    const quint16 port = probe.serverPort();
    probe.close();

    QVERIFY(UsePage("<html><body>exam</body></html>"));
    // With an empty variable, left(-1) returns the whole empty array, so name stays empty and
    // nothing is set or unset.
    const QByteArray name = variable.left(variable.indexOf('='));
    if (!variable.isEmpty()) {
        const QByteArray value = variable.mid(name.size() + 1);
        qputenv(name.constData(), QByteArray(value).replace("%1", QByteArray::number(port)));
    }
    for (QString& argument : arguments) {
        argument = argument.arg(port);
    }
    // Starts true so that a program that ended before the callback ran makes the test fail rather
    // than pass.
    bool answered = true;
    const int code = RunUntil(QStringLiteral("[CefView]:finish load."), arguments,
                              [&answered, port](qint64) {
                                  // A connection within two seconds means something is listening
                                  // on the port the launch asked for.
                                  QTcpSocket socket;
                                  socket.connectToHost(QHostAddress::LocalHost, port);
                                  answered = socket.waitForConnected(2000);
                              });
    if (!variable.isEmpty()) {
        qunsetenv(name.constData());
    }
    const QString out = QString::fromUtf8(m_output);
    QVERIFY2(code == 0, qPrintable(out));
    QVERIFY2(out.contains("[CefView]:finish load."), qPrintable(out));
    QVERIFY2(!answered, "something answers on the port the launch asked for");
    if (!refused.isEmpty()) {
        // Exactly one refusal line per launch; rows with an empty refused skip this check.
        QCOMPARE(out.count(refused), 1);
    }
}

void TestLumetra::browserCacheIsClearedAtStart()
{
    const QString cache = Data("CefCache");
    // Two files sit inside the HTTP and code caches and one beside them; only the first two may be
    // removed.
    for (const char* file : {"Cache/data_0", "Code Cache/js/index", "keep.txt"}) {
        QVERIFY(QDir().mkpath(QFileInfo(cache + "/" + file).path()));
        QFile f(cache + "/" + file);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }

    // The cache is cleared before the window is created, so waiting for "init window" is enough.
    QCOMPARE(RunUntil(QStringLiteral("init window")), 0);
    const QString out = QString::fromUtf8(m_output);
    // The log names each cleared folder by absolute path, matched here with QDir's spelling.
    QVERIFY(out.contains("[MyApp]: cleared cef http cache: " + QDir(cache + "/Cache").absolutePath()));
    QVERIFY(out.contains("[MyApp]: cleared cef http cache: " + QDir(cache + "/Code Cache").absolutePath()));
    QVERIFY(!QFile::exists(cache + "/Cache/data_0"));
    QVERIFY(!QFile::exists(cache + "/Code Cache/js/index"));
    QVERIFY(QFile::exists(cache + "/keep.txt"));
}

void TestLumetra::signInChoice_data()
{
    QTest::addColumn<QStringList>("arguments");
    // stored 2 keeps a valid expiry but user id 0, which must count as no sign-in.
    QTest::addColumn<int>("stored"); // 1 valid, 0 none, -1 expired, 2 valid but of user 0
    QTest::addColumn<bool>("dialog");

    QTest::newRow("-nologin shows the dialog despite a valid sign-in")
        << QStringList{"-nologin"} << 1 << true;
    // The switch is matched case-sensitively, so the upper-case form starts normally with the
    // stored sign-in.
    QTest::newRow("-NOLOGIN is an ordinary argument") << QStringList{"-NOLOGIN"} << 1 << false;
    QTest::newRow("expired sign-in shows the dialog") << QStringList() << -1 << true;
    QTest::newRow("no sign-in shows the dialog") << QStringList() << 0 << true;
    QTest::newRow("a sign-in edited to user 0 shows the dialog") << QStringList() << 2 << true;
}

void TestLumetra::signInChoice()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, stored);
    QFETCH(bool, dialog);

    // Removes the sign-in init stored, so stored == 0 really means no file.
    QFile::remove(Data("user/info"));
    if (stored == 2) {
        QVERIFY(StoreSignIn(QDateTime::currentSecsSinceEpoch() + 3600, 0));
    } else if (stored != 0) {
        // stored * 3600 puts the expiry an hour ahead for 1 and an hour in the past for -1.
        QVERIFY(StoreSignIn(QDateTime::currentSecsSinceEpoch() + stored * 3600));
    }
    QVERIFY(UsePage("<html><body>lesson</body></html>"));

    // The dialog asks the (unreachable) gateway for a code as soon as it opens.
    const QString ready = dialog ? QStringLiteral("url: https://") : QStringLiteral("[CefView]:finish load.");
    const int code = RunUntil(ready, arguments);
    const QString out = QString::fromUtf8(m_output);
    QVERIFY2(out.contains(ready), qPrintable(out));
    if (dialog) {
        // Closing the dialog without signing in ends the start.
        QCOMPARE(code, 255);
        // The release result must be the very last output, so nothing runs after the dialog is
        // closed.
        QVERIFY(out.trimmed().endsWith("app release result: -1"));
        QVERIFY(out.contains("App release: -1"));
        QVERIFY(!out.contains("mainWindow init"));
        // The application hands the dialog its protection from other programs' captures.
        QVERIFY(!out.contains("login dialog: no capture protection"));
    } else {
        QCOMPARE(code, 0);
        // The sign-in request path must not appear, which shows no dialog asked the gateway for a
        // code.
        QVERIFY(!out.contains("/pc/client/user/getQRLoginInfo"));
    }
}

void TestLumetra::signInThroughTheDevserverIsKept()
{
    QProcess server;
    // Server options are passed through unchanged to the devserver started by StartDevserver.
    const QString base = StartDevserver(server, {"--auto-confirm", "1"});
    QVERIFY(!base.isEmpty());

    // No stored sign-in, so the first start must go through the dialog and the server.
    QFile::remove(Data("user/info"));
    QFile ini(Data("global.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(QStringLiteral("[Debug]\nDomain=%1\nWebUrl=%1/client/release/index.html\n"
                             "DebugMode=true\n").arg(base).toUtf8());
    ini.close();

    // First start: the dialog shows a code, the server confirms it, the page opens.
    QCOMPARE(RunUntil(QStringLiteral("[CefView]:finish load.")), 0);
    QString out = QString::fromUtf8(m_output);
    QVERIFY2(out.contains("/pc/client/user/getQRLoginInfo"), qPrintable(out));
    QVERIFY(out.contains("/pc/client/user/qrLoginCheck"));
    // The token is printed only as "***", so output and logs never carry it.
    QVERIFY(out.contains("\"token\":\"***\""));
    QFileInfo stored(Data("user/info"));
    QVERIFY(stored.exists());
    // The stored sign-in must not be readable by group or others; an empty flag set is the only
    // match.
    QCOMPARE(stored.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

    // Second start: the stored sign-in is still valid, so no dialog.
    m_output.clear();
    QCOMPARE(RunUntil(QStringLiteral("[CefView]:finish load.")), 0);
    out = QString::fromUtf8(m_output);
    QVERIFY2(!out.contains("getQRLoginInfo"), qPrintable(out));

    server.terminate();
    QVERIFY(server.waitForFinished(10000));
}

// The login dialog as a screen reader finds it on the desktop's accessibility bus (a
// private session bus; the accessibility bus is started on it as a desktop would).
void TestLumetra::loginDialogOnTheAccessibilityBus()
{
    QProcess server;
    const QString base = StartDevserver(server);
    QVERIFY(!base.isEmpty());
    QFile::remove(Data("user/info"));
    QFile ini(Data("global.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(QStringLiteral("[Debug]\nDomain=%1\n").arg(base).toUtf8());
    ini.close();

    QProcess bus;
    // --print-address=1 writes the new bus address to standard output, read below up to its
    // newline.
    bus.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    QVERIFY(bus.waitForStarted(10000));
    QByteArray address;
    while (!address.contains('\n') && bus.waitForReadyRead(10000)) {
        address += bus.readAllStandardOutput();
    }
    QVERIFY2(!address.trimmed().isEmpty(), bus.readAllStandardError().constData());
    // Set in this process's environment, so the program started by RunUntil inherits the private
    // bus and turns accessibility on.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.trimmed());
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");

    // "depth|role|name|description|showing" lines, once the code is shown.
    QStringList tree;
    // Once the program polls the code check, the dialog shows its code. The tree is read up to 40
    // times, 250 ms apart, until the code's image name appears; RunUntil's exit code is not
    // checked.
    RunUntil(QStringLiteral("/pc/client/user/qrLoginCheck"), {}, [&tree](qint64) {
        for (int i = 0; i < 40 && !tree.join('\n').contains("|登录二维码|"); ++i) {
            QProcess reader;
            reader.start(QStringLiteral(LUMETRA_ACCESSIBLE_TREE), {"lumetra"});
            reader.waitForFinished(20000);
            tree = QString::fromUtf8(reader.readAllStandardOutput()).split('\n');
            QTest::qWait(250);
        }
    });
    // Cleared before the asserts, so a failing check cannot leave later tests on this bus.
    qunsetenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    bus.terminate();
    bus.waitForFinished(10000);
    server.terminate();
    server.waitForFinished(10000);

    const QString all = tree.join('\n');
    QVERIFY2(all.contains("|dialog|登录|"), qPrintable(all));
    QVERIFY2(
        all.contains("|登录二维码|请使用 LumetraAPP「题库」页面右上角的扫一扫扫描此二维码登录|1"),
        qPrintable(all));
    // Every control shown has a name to be read out.
    for (const QString& line : tree) {
        const QStringList fields = line.split('|');
        // Only 5-field lines of shown controls (last field "1") with a button, check box, toggle
        // or radio role are held to having a name.
        if (fields.size() == 5 && fields.at(4) == "1"
            && QStringList{"push button", "check box", "toggle button", "radio button"}.contains(
                fields.at(1))) {
            QVERIFY2(!fields.at(2).isEmpty(), qPrintable(line));
        }
    }
}

void TestLumetra::updateCheckAtStart_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("code");

    QTest::newRow("no update: straight on") << "none" << 0;
    QTest::newRow("optional update put off: start goes on") << "optional" << 0;
    // A forced update ends the start with exit status -1, seen as 255.
    QTest::newRow("forced update: the start ends") << "forced" << 255;
}

void TestLumetra::updateCheckAtStart()
{
    QFETCH(QString, mode);
    QFETCH(int, code);

    QProcess server;
    const QString base = StartDevserver(server, {"--update-mode", mode});
    QVERIFY(!base.isEmpty());
    QFile ini(Data("global.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(QStringLiteral("[Debug]\nDomain=%1\nWebUrl=%1/client/release/index.html\n"
                             "DebugMode=true\n").arg(base).toUtf8());
    ini.close();

    // The run is closed as soon as the update check ends; the asserts below decide whether the
    // start went on.
    const int exit = RunUntil(QStringLiteral("end check update"));
    const QString out = QString::fromUtf8(m_output);
    QVERIFY2(exit == code, qPrintable(out));
    QVERIFY(out.contains("/pc/version/getVersion"));
    if (code == 0) {
        QVERIFY(out.contains("begin cef"));
        QVERIFY(!out.contains("Must Update!"));
    } else {
        QVERIFY(out.contains("Must Update!"));
        // If "Init Failed!" is missing, indexOf returns -1, so the check fails both for a missing
        // line and for the wrong order.
        QVERIFY(out.indexOf("Init Failed!") > out.indexOf("Must Update!"));
        QVERIFY(!out.contains("begin cef"));
        QVERIFY(out.contains("App release: -1"));
    }
    server.terminate();
    QVERIFY(server.waitForFinished(10000));
}

void TestLumetra::answersWithoutStarting_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("output"); // what the output holds, line by line

    // The expected text comes from the LUMETRA_VERSION macro, so it follows whatever version the
    // build defines.
    const QString version = QStringLiteral("lumetra " LUMETRA_VERSION);
    QTest::newRow("--version") << QStringList{"--version"} << QStringList{version};
    QTest::newRow("-version, one dash as -nologin")
        << QStringList{"-version"} << QStringList{version};
    QTest::newRow("--help") << QStringList{"--help"}
                            << QStringList{"-nologin ", "--version", "-h, --help"};
    QTest::newRow("--help among the engine's own flags")
        << QStringList{"--no-sandbox", "--help"} << QStringList{"-nologin "};
}

void TestLumetra::answersWithoutStarting()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, output);

    // No display, no data folder: an answer must need neither, and create nothing.
    QDir(m_dir.path()).removeRecursively();
    QVERIFY(QDir().mkpath(m_dir.path()));
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With DISPLAY removed, any attempt to open a window would fail, so a successful answer proves
    // no display was needed.
    env.remove("DISPLAY");
    env.insert("HOME", m_dir.path());
    env.insert("XDG_DATA_HOME", m_dir.filePath("data"));
    env.insert("XDG_CONFIG_HOME", m_dir.filePath("config"));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(LUMETRA_BIN), arguments);
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    const QString text = QString::fromUtf8(process.readAllStandardOutput());
    for (const QString& line : output) {
        QVERIFY2(text.contains(line), qPrintable(text));
    }
    // No file or folder may appear under HOME or the XDG folders, which all point into this
    // folder.
    QCOMPARE(QDir(m_dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
}

void TestLumetra::secondStartHandsOverAndEnds()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", m_dir.path());
    env.insert("XDG_DATA_HOME", m_dir.filePath("data"));
    env.insert("XDG_CONFIG_HOME", m_dir.filePath("config"));
    env.insert("XDG_RUNTIME_DIR", m_dir.filePath("runtime"));
    // Started directly instead of through RunUntil, because the first instance must keep running
    // while the second starts.
    QProcess first;
    first.setProcessEnvironment(env);
    first.setProcessChannelMode(QProcess::MergedChannels);
    first.start(QStringLiteral(LUMETRA_BIN), QStringList());
    QVERIFY(first.waitForStarted(10000));
    QByteArray firstOut;
    while (!firstOut.contains("init window") && first.waitForReadyRead(20000)) {
        firstOut += first.readAll();
    }
    QVERIFY(firstOut.contains("init window"));

    QProcess second;
    second.setProcessEnvironment(env);
    second.setProcessChannelMode(QProcess::MergedChannels);
    // "-second start" are plain arguments handed to the second instance; what it passes on is
    // checked below only through the first's output.
    second.start(QStringLiteral(LUMETRA_BIN), {"-second", "start"});
    QVERIFY(second.waitForFinished(30000));
    const QString out = QString::fromUtf8(second.readAll());
    // The second instance ends with -1 (255) after finding the lock held and notifying the first
    // one.
    QCOMPARE(second.exitCode(), 255);
    QVERIFY2(out.contains("lock result: 1"), qPrintable(out));
    QVERIFY(out.contains("try to notify main process"));
    QVERIFY(out.contains("Init Aready Runing!"));
    QVERIFY(!out.contains("begin cef"));

    // Each retry appends any new output before searching, so the line is found whichever read
    // delivers it.
    QTRY_VERIFY_WITH_TIMEOUT((firstOut += first.readAll()).contains("read shared memory."), 10000);
    // Up to 100 rounds of 300 ms, about 30 seconds, of close requests before the first instance
    // must have ended.
    for (int i = 0; i < 100 && first.state() == QProcess::Running; ++i) {
        CloseWindowsOf(first.processId());
        first.waitForFinished(300);
    }
    QCOMPARE(first.state(), QProcess::NotRunning);
    QCOMPARE(first.exitCode(), 0);
}

// The test process needs no GUI of its own; windows are closed through the X calls in XWindows.h,
// and the moc include provides the Q_OBJECT code for the class in this file.
QTEST_GUILESS_MAIN(TestLumetra)

#include "tst_lumetra.moc"

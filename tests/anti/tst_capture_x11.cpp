// Screen capture seen on Linux, with real processes on the test's X display: the window list
// with its owners, a recorder caught by its arguments, and a catalogued program reported only
// while it shows a window.

#include <memory>

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QThread>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include "anti/MacSoftware.h"
#include "anti/SoftwareManager.h"
#include "platform/os/Backend.h"
#include "platform/os/Windows.h"
#include "tests/common/LogCapture.h"

namespace {

QString Run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// The X window of a program started by the test, found by its class.
QString WindowOf(const QString& windowClass)
{
    for (int i = 0; i < 100; ++i) {
        const QString found =
            Run("xdotool", {"search", "--class", windowClass}).section('\n', 0, 0);
        if (!found.isEmpty()) {
            return found;
        }
        QTest::qWait(100);
    }
    return QString();
}

bool HasOwner(qint64 pid, const QString& name)
{
    for (const os::WindowInfo& window : os::WindowServer::Instance()->OnScreenWindows()) {
        if (window.ownerPid == pid && window.ownerName == name) {
            return true;
        }
    }
    return false;
}

} // namespace

class TestCaptureX11 : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void windowOwners_data();
    void windowOwners();
    void bundleIsTheExecutable();
    void captureSeenThroughTheManager();
    void remoteDesktopsAreSeen();
    void screenshotsBetweenScans_data();
    void screenshotsBetweenScans();
    void watchEndsPromptly_data();
    void watchEndsPromptly();
    void otherDisplaysAreSeen_data();
    void otherDisplaysAreSeen();

private:
    // Waits for the next list the manager emits after `from` that satisfies `done`.
    bool WaitForList(QSignalSpy& spy, const std::function<bool(const QStringList&)>& done);

    QTemporaryDir m_dir;
    QProcess m_logo;
    std::unique_ptr<LogCapture> m_log;
};

void TestCaptureX11::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "an X display is needed");
    os::UseBackend(os::LinuxBackend());
    // A catalogue of the test's own: a small X program and a program that never shows a
    // window.
    QFile catalogue(m_dir.filePath("catalogue.json"));
    QVERIFY(catalogue.open(QIODevice::WriteOnly));
    catalogue.write(R"({"programs":[{"executable":"xlogo","name":"Test Logo"},
                                     {"executable":"silentrec","name":"Silent Recorder"}]})");
    catalogue.close();
    qputenv("LUMETRA_CAPTURE_CATALOGUE", QFile::encodeName(catalogue.fileName()));
    m_log = std::make_unique<LogCapture>();
}

void TestCaptureX11::cleanupTestCase()
{
    m_log.reset();
}

void TestCaptureX11::cleanup()
{
    m_logo.kill();
    m_logo.waitForFinished();
}

void TestCaptureX11::windowOwners_data()
{
    QTest::addColumn<bool>("planted");
    QTest::newRow("without _NET_WM_PID: the server names the client") << false;
    QTest::newRow("a false _NET_WM_PID: the server's answer still wins") << true;
}

void TestCaptureX11::windowOwners()
{
    QFETCH(bool, planted);

    m_logo.start("xlogo", {"-geometry", "60x60"});
    QVERIFY(m_logo.waitForStarted());
    const QString window = WindowOf("xlogo");
    QVERIFY(!window.isEmpty());
    const qint64 self = QCoreApplication::applicationPid();
    if (planted) {
        // What a recorder would write to pass its window off as another program's.
        Run("xprop", {"-id", window, "-f", "_NET_WM_PID", "32c", "-set", "_NET_WM_PID",
                      QString::number(self)});
        QCOMPARE(Run("xprop", {"-id", window, "_NET_WM_PID"}),
                 QStringLiteral("_NET_WM_PID(CARDINAL) = %1").arg(self));
    }
    QTRY_VERIFY(HasOwner(m_logo.processId(), "xlogo"));
    QVERIFY(!HasOwner(self, "tst_capture_x11"));

    // Unmapped, it is no longer on screen.
    Run("xdotool", {"windowunmap", "--sync", window});
    QTRY_VERIFY(!HasOwner(m_logo.processId(), "xlogo"));
}

void TestCaptureX11::bundleIsTheExecutable()
{
    // A copy under another name: the executable's name, not the copied one's.
    const QString copy = m_dir.filePath("renamed-sleep");
    QVERIFY(QFile::copy("/bin/sleep", copy));
    QVERIFY(QFile::setPermissions(copy, QFile::ReadOwner | QFile::ExeOwner));
    QProcess sleeper;
    sleeper.start(copy, {"30"});
    QVERIFY(sleeper.waitForStarted());
    os::WindowServer* windows = os::WindowServer::Instance();
    QCOMPARE(windows->BundleIdentifier(sleeper.processId()), QString("renamed-sleep"));
    QCOMPARE(windows->BundleIdentifier(QCoreApplication::applicationPid()),
             QString("tst_capture_x11"));
    QCOMPARE(windows->BundleIdentifier(0), QString());
    sleeper.kill();
    sleeper.waitForFinished();
    // Gone: nothing.
    QTRY_COMPARE(windows->BundleIdentifier(sleeper.processId()), QString());
}

bool TestCaptureX11::WaitForList(QSignalSpy& spy,
                                 const std::function<bool(const QStringList&)>& done)
{
    for (int i = 0; i < 100; ++i) {
        while (!spy.isEmpty()) {
            if (done(spy.takeFirst().first().toStringList())) {
                return true;
            }
        }
        spy.wait(100);
    }
    return false;
}

void TestCaptureX11::captureSeenThroughTheManager()
{
    // A refresh every half second instead of every 30.
    anti::MacSoftware::SetRefreshInterval(500);
    auto* manager = anti::SoftwareManager::Instance();
    QSignalSpy lists(manager, &anti::SoftwareManager::SigSoftwareRun);
    manager->Init();

    // Recording this display with ffmpeg: reported by its process name, without a window.
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-nostdin", "-loglevel", "error", "-f", "x11grab", "-framerate", "2",
                            "-video_size", "64x64", "-i", qEnvironmentVariable("DISPLAY"), "-f",
                            "null", "-"});
    QVERIFY(ffmpeg.waitForStarted());
    QVERIFY(WaitForList(lists,
                        [](const QStringList& names) { return names == QStringList{"ffmpeg"}; }));
    ffmpeg.kill();
    ffmpeg.waitForFinished();
    QVERIFY(WaitForList(lists, [](const QStringList& names) { return names.isEmpty(); }));

    // A catalogued program without a window is not reported...
    const QString silent = m_dir.filePath("silentrec");
    QVERIFY(QFile::copy("/bin/sleep", silent));
    QVERIFY(QFile::setPermissions(silent, QFile::ReadOwner | QFile::ExeOwner));
    QProcess recorder;
    recorder.start(silent, {"60"});
    QVERIFY(recorder.waitForStarted());
    // ...one with a window is, under its catalogue name, until the window goes.
    m_logo.start("xlogo", {"-geometry", "60x60"});
    QVERIFY(m_logo.waitForStarted());
    QVERIFY(WaitForList(
        lists, [](const QStringList& names) { return names == QStringList{"Test Logo"}; }));
    Run("xdotool", {"windowunmap", "--sync", WindowOf("xlogo")});
    QVERIFY(WaitForList(lists, [](const QStringList& names) { return names.isEmpty(); }));
    recorder.kill();
    recorder.waitForFinished();

    // Quiet: what the scan read is said once, each change once, and no privacy database is
    // looked for.
    QCOMPARE(m_log->CountContaining("screen capture is judged without a capture database"), 1);
    QCOMPARE(m_log->Lines().filter("desktop session: x11").size(), 1);
    QCOMPARE(m_log->Lines().filter("screen capture seen:").size(), 4);
    QVERIFY(m_log->Lines().filter("failed to open the db").isEmpty());
    manager->Release();
}

// A VNC server renamed so that no catalogue knows it, listening for viewers; then the
// program itself on a display that a VNC server serves.
void TestCaptureX11::remoteDesktopsAreSeen()
{
    const auto freePort = [] {
        for (quint16 port = 5950; port < 6000; ++port) {
            QTcpServer probe;
            if (probe.listen(QHostAddress::LocalHost, port)) {
                return port;
            }
        }
        return quint16(0);
    };
    anti::MacSoftware software;
    software.Start();
    QSignalSpy lists(&software, &anti::Software::SigRunning);
    const auto seenWithin = [&](const QString& name) {
        for (int i = 0; i < 50; ++i) {
            software.Refresh();
            if (lists.takeLast().first().toStringList().contains(name)) {
                return true;
            }
            QTest::qWait(100);
        }
        return false;
    };

    const QString innocent = m_dir.filePath("innocent");
    QVERIFY(QFile::copy("/usr/bin/x11vnc", innocent));
    QVERIFY(QFile::setPermissions(innocent, QFile::ReadOwner | QFile::ExeOwner));
    const quint16 port = freePort();
    QVERIFY(port != 0);
    QProcess server;
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(innocent, {"-display", qEnvironmentVariable("DISPLAY"), "-rfbport",
                            QString::number(port), "-localhost", "-nopw", "-forever", "-quiet"});
    QVERIFY(server.waitForStarted());
    QVERIFY2(seenWithin("innocent"), server.readAll().constData());
    server.kill();
    server.waitForFinished();

    QProcess vnc;
    vnc.setProcessChannelMode(QProcess::SeparateChannels);
    vnc.start("Xvnc", {"-displayfd", "1", "-SecurityTypes", "None", "-localhost", "-rfbport",
                       QString::number(freePort()), "-geometry", "320x240"});
    QVERIFY(vnc.waitForStarted());
    QByteArray number;
    while (!number.contains('\n') && vnc.waitForReadyRead(10000)) {
        number += vnc.readAllStandardOutput();
    }
    QVERIFY2(!number.trimmed().isEmpty(), vnc.readAllStandardError().constData());
    const QByteArray display = qgetenv("DISPLAY");
    qputenv("DISPLAY", ":" + number.trimmed());
    const bool served = seenWithin("VNC server");
    qputenv("DISPLAY", display);
    vnc.kill();
    vnc.waitForFinished();
    QVERIFY(served);
}

void TestCaptureX11::screenshotsBetweenScans_data()
{
    QTest::addColumn<QString>("program"); // "copy:<name>" runs a copy of xwd under that name
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("name");

    QTest::newRow("xwd, a few milliseconds")
        << "xwd" << QStringList{"-root", "-silent", "-out", "/dev/null"} << "xwd";
    QTest::newRow("ImageMagick's import")
        << "import" << QStringList{"-window", "root", "/dev/null.png"} << "ImageMagick import";
    QTest::newRow("a renamed copy: by its process name")
        << "copy:notes" << QStringList{"-root", "-silent", "-out", "/dev/null"} << "notes";
}

// A screenshot takes far less than the 30 s between scans: the X server tells of each
// picture of the whole screen as it is taken.
void TestCaptureX11::screenshotsBetweenScans()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QString, name);

    // The refresh's own period: whatever comes sooner was told by the X server.
    anti::MacSoftware::SetRefreshInterval(30000);
    anti::MacSoftware software;
    QSignalSpy lists(&software, &anti::Software::SigRunning);
    software.Start();
    // The watch is set up on the X server's side before anything is taken.
    QTest::qWait(300);
    lists.clear();
    // This program's own pictures are no finding.
    QVERIFY(!QGuiApplication::primaryScreen()->grabWindow(0).isNull());
    QTest::qWait(300);
    QCOMPARE(lists.count(), 0);

    if (program.startsWith("copy:")) {
        const QString copy = m_dir.filePath(program.mid(5));
        QVERIFY(QFile::copy("/usr/bin/xwd", copy));
        QVERIFY(QFile::setPermissions(copy, QFile::ReadOwner | QFile::ExeOwner));
        program = copy;
    }
    QElapsedTimer taken;
    taken.start();
    QCOMPARE(QProcess::execute(program, arguments), 0);
    QVERIFY(WaitForList(lists, [&name](const QStringList& names) { return names.contains(name); }));
    QVERIFY2(taken.elapsed() < 3000, qPrintable(QString::number(taken.elapsed())));
}

void TestCaptureX11::watchEndsPromptly_data()
{
    QTest::addColumn<int>("lifetime"); // ms
    QTest::newRow("ended at once") << 0;
    QTest::newRow("after a millisecond") << 1;
    QTest::newRow("after 50 ms") << 50;
}

// However soon it ends, the watch ends at once: the program must be able to quit.
void TestCaptureX11::watchEndsPromptly()
{
    QFETCH(int, lifetime);
    for (int round = 0; round < 20; ++round) {
        auto watch = os::WindowServer::Instance()->WatchScreenReads([](const os::ProcessInfo&) {});
        QVERIFY(watch);
        QThread::msleep(static_cast<unsigned long>(lifetime));
        QElapsedTimer ending;
        ending.start();
        watch.reset();
        QVERIFY2(ending.elapsed() < 1000, qPrintable(QString::number(ending.elapsed())));
    }
}

void TestCaptureX11::otherDisplaysAreSeen_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("host");        // where the program inside finds the server
    QTest::addColumn<bool>("beforeTheWatch"); // started before the watch: only showing counts

    QTest::newRow("nested: shown inside the test's display, from before the watch")
        << "Xephyr" << QStringList{"-nolisten", "tcp", "-screen", "320x240", "-ac"} << "" << true;
    QTest::newRow("headless: started while watched")
        << "Xvfb" << QStringList{"-nolisten", "tcp", "-screen", "0", "320x240x24"} << "" << false;
    // No socket file at all.
    QTest::newRow("headless, on TCP alone")
        << "Xvfb" << QStringList{"-listen", "tcp",     "-nolisten", "unix",      "-nolisten",
                                 "local",   "-screen", "0",         "320x240x24"}
        << "localhost" << false;
}

// A second X server with a program of its own: whatever runs there, the server is reported,
// and no longer once it has gone.
void TestCaptureX11::otherDisplaysAreSeen()
{
    QFETCH(QString, server);
    QFETCH(QStringList, arguments);
    QFETCH(QString, host);
    QFETCH(bool, beforeTheWatch);
    anti::MacSoftware::SetRefreshInterval(30000);
    anti::MacSoftware software;
    QSignalSpy lists(&software, &anti::Software::SigRunning);
    const auto latest = [&software, &lists] {
        software.Refresh();
        return lists.takeLast().first().toStringList();
    };
    if (!beforeTheWatch) {
        software.Start();
        QCOMPARE(latest(), QStringList());
    }

    QProcess display;
    display.start(server, QStringList{"-displayfd", "1"} + arguments);
    QVERIFY(display.waitForStarted());
    QByteArray number;
    while (!number.contains('\n') && display.waitForReadyRead(10000)) {
        number += display.readAllStandardOutput();
    }
    QVERIFY2(!number.trimmed().isEmpty(), display.readAllStandardError().constData());
    QProcess inside;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", host + ":" + QString::fromLatin1(number.trimmed()));
    inside.setProcessEnvironment(environment);
    inside.start("xlogo", QStringList());
    QVERIFY(inside.waitForStarted());
    if (beforeTheWatch) {
        software.Start();
    }

    QStringList seen;
    for (int i = 0; i < 50 && !seen.contains(server); ++i) {
        seen = latest();
        QTest::qWait(100);
    }
    inside.kill();
    inside.waitForFinished();
    display.kill();
    display.waitForFinished();
    QCOMPARE(seen, QStringList{server});
    QTRY_COMPARE(latest(), QStringList());
}

QTEST_MAIN(TestCaptureX11)
#include "tst_capture_x11.moc"

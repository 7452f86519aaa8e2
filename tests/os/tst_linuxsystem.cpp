// The Linux backend against facts that must hold on the machine running the test.

#include <cerrno>
#include <cstring>
#include <future>
#include <thread>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QProcess>
#include <QScreen>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/os/linux/LinuxDisplays.h"
#include "platform/os/linux/LinuxRegistry.h"
#include "platform/os/linux/LinuxSystem.h"

namespace {

// The text after "key<tab>: " on the first line of /proc/cpuinfo that has it.
QString CpuInfo(const QString& key)
{
    QFile file(QStringLiteral("/proc/cpuinfo"));
    if (!file.open(QIODevice::ReadOnly)) {
        return QString();
    }
    // The key is compared after trimming, since cpuinfo pads keys with tabs before the colon. The
    // first match wins, because the key repeats for each processor. The function returns an empty
    // string when the file cannot be opened or no line matches.
    for (const QByteArray& line : file.readAll().split('\n')) {
        const int colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed() == key.toLatin1()) {
            return QString::fromLatin1(line.mid(colon + 1)).trimmed();
        }
    }
    return QString();
}

// Packs each word low byte first, four characters per word, so register contents become text
// whatever the host's byte order: 0x64636261 gives "abcd".
QByteArray Text(std::initializer_list<quint32> words)
{
    QByteArray text;
    for (quint32 word : words) {
        for (int i = 0; i < 4; ++i) {
            text.append(static_cast<char>((word >> (8 * i)) & 0xff));
        }
    }
    return text;
}

} // namespace

class TestLinuxSystem : public QObject
{
    Q_OBJECT

private slots:
    void unameIsLinux();
    void cpuidMatchesProcCpuinfo();
    void homeFromUserDatabase();
    void ownProcessAsTheKernelSeesIt();
    void tracerOfOneWorkerThreadIsSeen();
    void mediaToolKeepsNothingOfTheStudentsEnvironment_data();
    void mediaToolKeepsNothingOfTheStudentsEnvironment();
    void rootPixelReads_data();
    void rootPixelReads();
    void probeOpen_data();
    void probeOpen();
    void lookupFunction_data();
    void lookupFunction();
    void privacyHasNoGates();
    void resetToolRunsToItsEnd();
    void sharingTypeIsStored();
    void displaysFollowQtScreens();
};

void TestLinuxSystem::unameIsLinux()
{
    os::LinuxSystem system;
    QString name;
    QString release;
    // Uname is expected to return true and fill both strings; the release is only checked to
    // contain a dot, so any kernel version passes.
    QVERIFY(system.Uname(&name, &release));
    QCOMPARE(name, QString("Linux"));
    QVERIFY(release.contains('.'));
}

void TestLinuxSystem::cpuidMatchesProcCpuinfo()
{
    os::LinuxSystem system;
    const os::CpuidRegisters leaf0 = system.Cpuid(0, 0);
    // The vendor is EBX, EDX, ECX (leaf 0 lays them out in that order).
    QCOMPARE(QString::fromLatin1(Text({leaf0.ebx, leaf0.edx, leaf0.ecx})), CpuInfo("vendor_id"));
    const os::CpuidRegisters leaf1 = system.Cpuid(1, 0);
    // Bit 31 of ECX in leaf 1 is compared with the kernel's hypervisor flag, so the check holds on
    // bare metal and in virtual machines alike.
    const bool hypervisorBit = leaf1.ecx & (1u << 31);
    QCOMPARE(hypervisorBit, CpuInfo("flags").split(' ').contains("hypervisor"));
}

void TestLinuxSystem::homeFromUserDatabase()
{
    QProcess getent;
    // getent reads the same user database as the code under test. The home directory is field 6
    // (index 5) of the seven colon-separated passwd fields.
    getent.start("getent", {"passwd", QString::number(getuid())});
    QVERIFY(getent.waitForFinished(5000));
    const QStringList fields =
        QString::fromLocal8Bit(getent.readAllStandardOutput()).trimmed().split(':');
    QCOMPARE(fields.size(), 7);
    // Not $HOME: the user database, whatever the environment says.
    qputenv("HOME", "/nonexistent-home");
    os::LinuxSystem system;
    QCOMPARE(system.UserHomeFromDatabase(), fields.at(5));
}

void TestLinuxSystem::ownProcessAsTheKernelSeesIt()
{
    // The environment as the process started: what it changes later is not there.
    const QByteArray started = qgetenv("PATH");
    // Both changes happen before OwnProcess is called; if the result reflected the live
    // environment, the new values would show up in it.
    qputenv("PATH", "/changed-after-start");
    qputenv("LUMETRA_SET_AFTER_START", "1");
    os::LinuxSystem system;
    const os::OwnProcessInfo own = system.OwnProcess();
    // PATH is restored right after the call, before any check can return early from the case.
    qputenv("PATH", started);
    QVERIFY(own.startEnvironment.contains("PATH=" + QString::fromLocal8Bit(started)));
    QVERIFY(own.startEnvironment.filter("LUMETRA_SET_AFTER_START").isEmpty());
    QVERIFY(!own.startEnvironment.contains("PATH=/changed-after-start"));

    // tracerPid is expected to be 0 when the test runs untraced.
    QCOMPARE(own.tracerPid, 0);
    QFile map("/proc/self/uid_map");
    QVERIFY(map.open(QIODevice::ReadOnly));
    QCOMPARE(own.uidMap, QString::fromLatin1(map.readAll()).trimmed());
    // The program and the libraries it runs, each once.
    QVERIFY(own.mappedCode.contains(QCoreApplication::applicationFilePath()));
    // filter counts every path containing the name, so a library listed twice gives 2.
    QCOMPARE(own.mappedCode.filter("/libQt5Core.so").size(), 1);
    QCOMPARE(own.mappedCode.filter("/libc.so").size(), 1);
    for (const QString& path : own.mappedCode) {
        QVERIFY2(path.startsWith('/'), qPrintable(path));
    }
    // removeDuplicates returns how many entries it dropped, so 0 proves that no path appears
    // twice.
    QStringList once = own.mappedCode;
    QCOMPARE(once.removeDuplicates(), 0);
    // All of a long file is read, to its last line: this process maps far more than one
    // read of the file returns.
    QFile maps("/proc/self/maps");
    QVERIFY(maps.open(QIODevice::ReadOnly));
    const QByteArray text = maps.readAll();
    // More than 32 KiB ensures the file spans several reads; the set comparison at the end then
    // catches a reader that stopped after the first read.
    QVERIFY2(text.size() > 32 * 1024, QByteArray::number(text.size()));
    QSet<QString> kernels;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // Expected set: lines with at least six fields, an x in the permission field, and a path
        // field starting with '/'. The path is taken from the first slash to the end of the line,
        // so names containing spaces stay whole.
        if (fields.size() >= 6 && fields.at(1).contains('x') && fields.at(5).startsWith('/')) {
            kernels.insert(QString::fromLocal8Bit(line.mid(line.indexOf('/'))));
        }
    }
    // Comparing as sets ignores order; duplicates were already ruled out above.
    QCOMPARE(QSet<QString>(own.mappedCode.cbegin(), own.mappedCode.cend()), kernels);
}

void TestLinuxSystem::tracerOfOneWorkerThreadIsSeen()
{
    // A debugger that let the main thread go and stays on a worker.
    std::promise<pid_t> started;
    std::promise<void> release;
    // The worker reports its kernel thread id, then blocks on the release future, so the tracer
    // attaches to a live thread that is not the main one.
    std::thread worker([&started, done = release.get_future()] {
        started.set_value(static_cast<pid_t>(::syscall(SYS_gettid)));
        done.wait();
    });
    const pid_t tid = started.get_future().get();
    QProcess tracer;
    // The tracer program comes from a build definition and takes the thread id; the case then
    // waits for it to print "attached".
    tracer.start(QStringLiteral(LUMETRA_TEST_TRACER), {QString::number(tid)});
    const qint64 tracerPid = tracer.processId();
    const bool attached =
        tracer.waitForReadyRead(10000) && tracer.readAll().trimmed() == "attached";
    // OwnProcess is read while the tracer is still attached. The checks come only after kill and
    // join: a failed QVERIFY returns at once, and a joinable std::thread being destroyed would
    // terminate the whole test run.
    const qint64 seen = os::LinuxSystem().OwnProcess().tracerPid;
    tracer.kill();
    tracer.waitForFinished();
    release.set_value();
    worker.join();
    QVERIFY(attached);
    QCOMPARE(seen, tracerPid);
    // Gone with its tracer.
    QTRY_COMPARE(os::LinuxSystem().OwnProcess().tracerPid, 0);
}

void TestLinuxSystem::mediaToolKeepsNothingOfTheStudentsEnvironment_data()
{
    QTest::addColumn<int>("runMode"); // of <run>/<uid>; 0: not there
    QTest::addColumn<bool>("logindFolder");
    // A folder with mode 0700 counts as logind's and is expected as the tool's runtime folder.
    QTest::newRow("logind's folder is taken") << 0700 << true;
    // Without logind the inherited folder is all there is.
    QTest::newRow("no folder from logind") << 0 << false;
    // The folder exists but is open to others, so it is rejected, and the tool keeps the inherited
    // value, which here is the student's.
    QTest::newRow("a folder open to others is not logind's") << 0777 << false;
}

// The student starts the client with variables that send the media-graph tool to a daemon
// of theirs (which lists no screen cast); the tool must see none of them.
void TestLinuxSystem::mediaToolKeepsNothingOfTheStudentsEnvironment()
{
#ifndef LUMETRA_USER_DEPLOYMENT_SETTINGS
    QSKIP("only development and test builds take a stand-in media-graph tool");
#endif
    QFETCH(int, runMode);
    QFETCH(bool, logindFolder);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString run = dir.filePath("run");
    const QString own = run + "/" + QString::number(getuid());
    // For runMode 0 no folder is made at all.
    if (runMode != 0) {
        QVERIFY(QDir().mkpath(own));
        // chmod sets the exact mode, because mkpath applies the umask and might never yield 0777.
        QVERIFY(::chmod(QFile::encodeName(own).constData(), static_cast<mode_t>(runMode)) == 0);
    }
    const QString tool = dir.filePath("pw-dump");
    QFile script(tool);
    // The script only runs env, so its output is exactly the environment the tool received.
    QVERIFY(script.open(QIODevice::WriteOnly) && script.write("#!/bin/sh\nenv\n") > 0);
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::ExeOwner));

    const QByteArray student = QFile::encodeName(dir.filePath("student"));
    const QList<QByteArray> planted{"PIPEWIRE_REMOTE",     "PIPEWIRE_RUNTIME_DIR",
                                    "PIPEWIRE_CONFIG_DIR", "SPA_PLUGIN_DIR",
                                    "PIPEWIRE_MODULE_DIR", "LD_LIBRARY_PATH"};
    // Whether XDG_RUNTIME_DIR was set is recorded apart from its value, so an unset variable is
    // restored as unset rather than as empty.
    const bool hadRuntime = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    for (const QByteArray& name : planted) {
        qputenv(name.constData(), student);
    }
    qputenv("XDG_RUNTIME_DIR", student);
    qputenv("LUMETRA_PW_DUMP", QFile::encodeName(tool));
    // The roots are the real /sys and the temporary run folder, so only the mode of <run>/<uid>
    // varies between rows.
    const QByteArray seen = os::LinuxSystem(QStringLiteral("/sys"), run).MediaGraph();
    // Every variable is undone before any check, so a failing QVERIFY cannot leave the planted
    // values in place for later cases.
    for (const QByteArray& name : planted) {
        qunsetenv(name.constData());
    }
    qunsetenv("LUMETRA_PW_DUMP");
    if (hadRuntime) {
        qputenv("XDG_RUNTIME_DIR", runtime);
    } else {
        qunsetenv("XDG_RUNTIME_DIR");
    }

    QHash<QByteArray, QByteArray> environment;
    // Each line is split at its first '=', since values may contain more; lines without one are
    // skipped.
    for (const QByteArray& line : seen.split('\n')) {
        const int equals = line.indexOf('=');
        if (equals > 0) {
            environment.insert(line.left(equals), line.mid(equals + 1));
        }
    }
    // An empty parse means the tool did not run or printed nothing, so the raw output is shown
    // with the failure.
    QVERIFY2(!environment.isEmpty(), seen.constData());
    for (const QByteArray& name : planted) {
        QVERIFY2(!environment.contains(name), name.constData());
    }
    // PATH is expected to be replaced by a fixed value, not inherited.
    QCOMPARE(environment.value("PATH"), QByteArray("/usr/bin:/bin"));
    QCOMPARE(environment.value("XDG_RUNTIME_DIR"), logindFolder ? QFile::encodeName(own) : student);
    // Nor a client configuration the student could write: the tool looks under
    // $XDG_CONFIG_HOME/pipewire and $HOME/.config/pipewire (the user database's home when
    // HOME is missing). Both must be files, under which nothing can ever be made.
    for (const QByteArray& name : {QByteArray("XDG_CONFIG_HOME"), QByteArray("HOME")}) {
        // Each value must name something that exists and is not a folder; a missing path fails on
        // exists() alone.
        const QFileInfo folder(QFile::decodeName(environment.value(name)));
        QVERIFY2(folder.exists() && !folder.isDir(), name + '=' + environment.value(name));
    }
}

namespace {

// X requests as a client sends them, in this machine's byte order unless `swap`.
QByteArray Request(quint8 opcode, quint8 detail, const QList<quint32>& words, bool swap = false,
                   bool big = false)
{
    // The length counts 4-byte units including the header, so three words give 4. The big form
    // writes 0 as the 16-bit length, then a 32-bit length of words + 2, because its header takes
    // two units.
    QByteArray bytes;
    const auto put16 = [&bytes, swap](quint16 value) {
        value = swap ? qbswap(value) : value;
        bytes.append(reinterpret_cast<const char*>(&value), 2);
    };
    const auto put32 = [&bytes, swap](quint32 value) {
        value = swap ? qbswap(value) : value;
        bytes.append(reinterpret_cast<const char*>(&value), 4);
    };
    // First byte is the opcode, second the detail byte; the length follows.
    bytes.append(char(opcode)).append(char(detail));
    if (big) {
        put16(0);
        put32(quint32(words.size() + 2));
    } else {
        put16(quint16(words.size() + 1));
    }
    for (quint32 word : words) {
        put32(word);
    }
    return bytes;
}

// GetImage: drawable, x and y, width and height, plane mask.
QByteArray GetImage(quint32 drawable, quint16 width, quint16 height, bool swap = false,
                    bool big = false)
{
    // When swapping, width and height are each byte-reversed before packing, so after the memcpy
    // each 16-bit field sits in its own slot in the other byte order, just as a client of that
    // order would write it.
    const quint32 size =
        swap ? (quint32(qbswap(height)) << 16) | qbswap(width) : (quint32(height) << 16) | width;
    // The third word is a zero placeholder; the memcpy below overwrites it with width and height.
    QByteArray request = Request(73, 2, {drawable, 0, 0, 0xffffffff}, swap, big);
    // Width and height are one word, in the order the client wrote them.
    const int at = big ? 16 : 12;
    std::memcpy(request.data() + at, &size, 4);
    return request;
}

} // namespace

void TestLinuxSystem::rootPixelReads_data()
{
    QTest::addColumn<QByteArray>("requests");
    QTest::addColumn<bool>("swapped");
    QTest::addColumn<bool>("reads");

    // 0x1e3 is the root id handed to ReadsRootPixels below; window is just some other id.
    const quint32 root = 0x1e3;
    const quint32 window = 0x400005;
    QTest::newRow("a picture of the root") << GetImage(root, 800, 600) << false << true;
    QTest::newRow("the other byte order") << GetImage(root, 800, 600, true) << true << true;
    QTest::newRow("another window") << GetImage(window, 800, 600) << false << false;
    // Small areas of the root, one pixel or a strip 16 pixels high, are expected not to count as a
    // read.
    QTest::newRow("a colour picker's pixel") << GetImage(root, 1, 1) << false << false;
    QTest::newRow("a narrow strip") << GetImage(root, 800, 16) << false << false;
    QTest::newRow("in a big request") << GetImage(root, 800, 600, false, true) << false << true;
    // Two requests back to back: the first must be skipped using its length so that the second one
    // is examined.
    QTest::newRow("after a decoy of the same client")
        << GetImage(window, 64, 64) + GetImage(root, 800, 600) << false << true;
    // 130 is the extension code passed to ReadsRootPixels. With detail 4 the request counts as a
    // read; with detail 3, as in the next row, it does not.
    QTest::newRow("through shared memory")
        << Request(130, 4, {root, (600u << 16) | 800u, 0xffffffff, 0x100, 0}) << false << true;
    QTest::newRow("another request of the shared memory extension")
        << Request(130, 3, {root, (600u << 16) | 800u, 0xffffffff, 0x100, 0}) << false << false;
    // Opcode 62 counts when the root is the first id, and not when the root is the second, as in
    // the next row.
    QTest::newRow("the root copied out")
        << Request(62, 0, {root, 0x600001, 0x600002, 0, 0, (600u << 16) | 800u}) << false << true;
    QTest::newRow("a copy into the root")
        << Request(62, 0, {0x600001, root, 0x600002, 0, 0, (600u << 16) | 800u}) << false << false;
    // Ten bytes end inside the header's fields. In the next row the length claims 5 units (20
    // bytes) but only 16 are present.
    QTest::newRow("cut short") << GetImage(root, 800, 600).left(10) << false << false;
    QTest::newRow("a length past the end") << GetImage(root, 800, 600).left(16) << false << false;
    QTest::newRow("nothing") << QByteArray() << false << false;
}

void TestLinuxSystem::rootPixelReads()
{
    QFETCH(QByteArray, requests);
    QFETCH(bool, swapped);
    QFETCH(bool, reads);
    // Arguments: the request bytes, whether they are in the other byte order, the root ids, and
    // the shared-memory extension's code.
    QCOMPARE(os::ReadsRootPixels(requests, swapped, {0x1e3}, quint8(130)), reads);
}

void TestLinuxSystem::probeOpen_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("result");
    QTest::newRow("readable file opens") << "present" << 0;
    QTest::newRow("missing file") << "absent" << ENOENT;
    // Opening a path through a regular file gives ENOTDIR; ProbeOpen returns 0 on success,
    // otherwise the errno.
    QTest::newRow("path through a file") << "present/inner" << ENOTDIR;
}

void TestLinuxSystem::probeOpen()
{
    QFETCH(QString, name);
    QFETCH(int, result);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath("present"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    os::LinuxPrivacy privacy;
    QCOMPARE(privacy.ProbeOpen(QFile::encodeName(dir.filePath(name))), result);
}

void TestLinuxSystem::lookupFunction_data()
{
    QTest::addColumn<QByteArray>("symbol");
    QTest::addColumn<QByteArray>("library");
    QTest::addColumn<bool>("found");
    QTest::newRow("screen capture: absent on Linux")
        << QByteArray("CGPreflightScreenCaptureAccess")
        << QByteArray("/System/Library/Frameworks/CoreGraphics.framework/CoreGraphics") << false;
    // With an empty library only symbols already in the process are found; malloc is there through
    // the C library.
    QTest::newRow("already loaded") << QByteArray("malloc") << QByteArray() << true;
    QTest::newRow("not loaded, and no library to look in")
        << QByteArray("sqlite3_libversion") << QByteArray() << false;
    // With a library name the lookup loads that library, so this row needs libsqlite3 installed.
    QTest::newRow("from the library when not loaded")
        << QByteArray("sqlite3_libversion") << QByteArray("libsqlite3.so.0") << true;
}

void TestLinuxSystem::lookupFunction()
{
    QFETCH(QByteArray, symbol);
    QFETCH(QByteArray, library);
    QFETCH(bool, found);
    os::LinuxPrivacy privacy;
    // Only whether a function comes back is checked, not what it points to.
    QCOMPARE(bool(privacy.LookupFunction(symbol, library)), found);
}

void TestLinuxSystem::privacyHasNoGates()
{
    os::LinuxPrivacy privacy;
    // The Linux privacy object answers trusted whether or not a prompt is asked for.
    QVERIFY(privacy.IsProcessTrusted(false));
    QVERIFY(privacy.IsProcessTrusted(true));
}

void TestLinuxSystem::resetToolRunsToItsEnd()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The tool's output appears only after a pause: it is there on return only if the
    // call waited for the tool to end.
    const QString tool = dir.filePath("reset-tool");
    QFile script(tool);
    QVERIFY(script.open(QIODevice::WriteOnly));
    // The script writes its arguments to a file named ran beside itself, then exits with 3; the
    // test checks only that file.
    script.write("#!/bin/sh\nsleep 0.3\necho \"$@\" > \"$(dirname \"$0\")/ran\"\nexit 3\n");
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::ExeOwner));

    os::LinuxPrivacy privacy;
    privacy.RunResetTool(tool, {"reset", "ScreenCapture", "com.example.app"});
    QFile ran(dir.filePath("ran"));
    QVERIFY(ran.open(QIODevice::ReadOnly));
    // echo joins the arguments with single spaces and ends with a newline.
    QCOMPARE(ran.readAll(), QByteArray("reset ScreenCapture com.example.app\n"));

    // A missing tool is no failure the caller has to handle.
    privacy.RunResetTool(dir.filePath("missing"), {"reset"});
}

void TestLinuxSystem::sharingTypeIsStored()
{
    os::LinuxWindowServer windows;
    int a = 0;
    int b = 0;
    // A pointer never set reports ReadOnly. Values are stored per pointer, so a and b keep their
    // own settings.
    QCOMPARE(windows.GetSharingType(&a), os::SharingType::ReadOnly);
    windows.SetSharingType(&a, os::SharingType::None);
    windows.SetSharingType(&b, os::SharingType::ReadWrite);
    QCOMPARE(windows.GetSharingType(&a), os::SharingType::None);
    QCOMPARE(windows.GetSharingType(&b), os::SharingType::ReadWrite);
}

void TestLinuxSystem::displaysFollowQtScreens()
{
    os::LinuxDisplays displays;
    quint32 count = 0;
    // The count is expected to equal the number of Qt screens, which needs a GUI application;
    // hence QTEST_MAIN below rather than the guiless form.
    QCOMPARE(displays.OnlineDisplayCount(&count), 0);
    QCOMPARE(int(count), QGuiApplication::screens().size());
    QVector<quint32> ids;
    QCOMPARE(displays.OnlineDisplays(count, &ids), 0);
    QCOMPARE(ids.size(), int(count));
    for (quint32 id : ids) {
        // Every id is nonzero, has a current mode, and appears only once.
        QVERIFY(id != 0);
        QVERIFY(displays.HasCurrentMode(id));
        QCOMPARE(ids.count(id), 1);
    }
    // An id outside the returned list has no current mode.
    QVERIFY(!displays.HasCurrentMode(0xdead));
    // Asking for zero displays returns 0 and empties the vector rather than leaving the previous
    // ids in it.
    QCOMPARE(displays.OnlineDisplays(0, &ids), 0);
    QVERIFY(ids.isEmpty());

    const os::ScreenArray screens = displays.Screens();
    QVERIFY(screens);
    QCOMPARE(screens->size(), int(count));
    QCOMPARE(screens->first().geometry, QGuiApplication::screens().first()->geometry());
    // No change, no new array: identity is what tells a change.
    QVERIFY(displays.Screens() == screens);

    // One IODisplayConnect registry entry is expected per online display.
    const QList<os::RegistryEntry> connects =
        os::LinuxRegistry().MatchingServices(QStringLiteral("IODisplayConnect"));
    QCOMPARE(connects.size(), int(count));
}

QTEST_MAIN(TestLinuxSystem)

#include "tst_linuxsystem.moc"

// The monitors on the real Linux backend of the machine running the test: they start,
// list what the machine has, and the processor probe tells the truth about it.

#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QTest>

#include "anti/DeviceNotifyManager.h"
#include "anti/MacSoftware.h"
#include "anti/SoftwareManager.h"

namespace {

QString ReadText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
}

// Programs a test starts as a student would; killed when the test ends, however it ends.
class Running
{
public:
    Running() = default;
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    ~Running() { KillAll(); }

    bool Start(const QString& program, const QStringList& arguments)
    {
        m_processes.push_back(std::make_unique<QProcess>());
        m_processes.back()->start(program, arguments);
        return m_processes.back()->waitForStarted(5000);
    }
    QProcess* Last() const { return m_processes.back().get(); }
    void KillAll()
    {
        for (const auto& process : m_processes) {
            process->kill();
            process->waitForFinished();
        }
        m_processes.clear();
    }

private:
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

} // namespace

class TestAntiLinux : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void processorProbeIsHonest();
    void hardwareProbeReadsDmi();
    void processCheckFindsThisProcess();
    void processCheckSeesThroughRenames();
    void softwareManagerStarts();
    void slowScanLeavesTheUiThreadFree();
    void checksGoOnWhileTheCoresAreKeptBusy();
    void deviceMonitorListsThisMachine();

private:
    QTemporaryDir m_home;
};

void TestAntiLinux::initTestCase()
{
    QVERIFY(m_home.isValid());
    qputenv("HOME", QFile::encodeName(m_home.path()));
    qunsetenv("LUMETRA_MACHINE_FILE");
}

void TestAntiLinux::processorProbeIsHonest()
{
    // systemd's own reading of the hypervisor, independent of ours.
    QProcess detect;
    detect.start("systemd-detect-virt", {"--vm"});
    if (!detect.waitForFinished(10000) || detect.exitStatus() != QProcess::NormalExit) {
        QSKIP("systemd-detect-virt is not available to say what this machine is");
    }
    const QString kind = QString::fromUtf8(detect.readAllStandardOutput()).trimmed();
    // Any hypervisor sets the bit of leaf 1 for its guests.
    const bool expected = kind != "none";
    anti::MacSoftware software;
    QCOMPARE(software.CheckCPUIDForVM(), expected);
}

void TestAntiLinux::hardwareProbeReadsDmi()
{
    // Read here on its own: the firmware's texts and the PCI devices' vendors.
    const QString dmi = "/sys/class/dmi/id/";
    const QString texts =
        (ReadText(dmi + "product_name") + " " + ReadText(dmi + "sys_vendor")).toLower();
    bool expected = false;
    for (const char* name : {"vmware", "parallels", "qemu", "virtualbox", "innotek", "bochs"}) {
        expected = expected || texts.contains(name);
    }
    QDir pci("/sys/bus/pci/devices");
    for (const QString& device : pci.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString vendor = ReadText(pci.filePath(device + "/vendor"));
        expected = expected || QStringList{"0x1af4", "0x1b36", "0x80ee", "0x15ad"}.contains(vendor);
    }
    anti::MacSoftware software;
    QCOMPARE(software.CheckHardwareInfo(), expected);
}

void TestAntiLinux::processCheckFindsThisProcess()
{
    // ps cuts names to 15 characters; this one is shorter.
    const QString self = QCoreApplication::applicationName();
    QVERIFY(self.size() <= 15);
    anti::MacSoftware software;
    QStringList found;
    software.CheckProcessExit({self.toUpper(), "no-such-program-here"}, found);
    QCOMPARE(found, QStringList{self.toUpper()});
}

// What a student tries so that a forbidden program is not seen, with real processes; a
// stand-in ps first on the PATH that lists nothing must change nothing either.
void TestAntiLinux::processCheckSeesThroughRenames()
{
    QTemporaryDir bin;
    QVERIFY(bin.isValid());
    const auto copy = [&bin](const QString& from, const QString& name) {
        const QString path = bin.filePath(name);
        return QFile::copy(from, path) &&
               QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner);
    };
    QVERIFY(copy("/bin/sleep", "quizhelper"));
    QVERIFY(QFile::link("/bin/sleep", bin.filePath("notesync")));
    QVERIFY(copy("/bin/sleep", "simplescreenrecorder"));
    QVERIFY(copy(QStringLiteral(LUMETRA_TEST_RENAMED), "examhelper"));
    QFile ps(bin.filePath("ps"));
    QVERIFY(ps.open(QIODevice::WriteOnly) && ps.write("#!/bin/sh\necho COMMAND\n") > 0);
    ps.close();
    QVERIFY(ps.setPermissions(QFile::ReadOwner | QFile::ExeOwner));
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin.path()) + ":" + path);

    Running running;
    QVERIFY(running.Start(bin.filePath("quizhelper"), {"60"}));
    QVERIFY(running.Start(bin.filePath("notesync"), {"60"}));
    QVERIFY(running.Start(bin.filePath("simplescreenrecorder"), {"60"}));
    QVERIFY(running.Start(bin.filePath("examhelper"), {"innocent"}));
    QVERIFY(running.Last()->waitForReadyRead(5000));

    anti::MacSoftware software;
    QStringList found;
    software.CheckProcessExit(
        {"QuizHelper", "notesync", "simplescreenrecorder", "examhelper", "not-running-anywhere"},
        found);
    qputenv("PATH", path);
    running.KillAll();
    QCOMPARE(found, (QStringList{"QuizHelper", "notesync", "simplescreenrecorder", "examhelper"}));
}

void TestAntiLinux::softwareManagerStarts()
{
    anti::SoftwareManager* manager = anti::SoftwareManager::Instance();
    manager->Init();
    // No file gate here: full disk access counts as granted.
    QVERIFY(manager->IsPermission());
    int window = 0;
    manager->SetProtect(&window, true); // stored by the window server, not enforced
    manager->RemoveProtect(&window);
    manager->Release();
}

void TestAntiLinux::slowScanLeavesTheUiThreadFree()
{
    // A media-graph tool that takes most of a second, as on a loaded machine with a large
    // graph: while it runs, the UI thread goes on (this test's own checks run) and the
    // periodic refresh has not reported yet; its list follows once the tool is done.
#ifndef LUMETRA_USER_DEPLOYMENT_SETTINGS
    QSKIP("only development and test builds take a stand-in media-graph tool");
#endif
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString started = dir.filePath("started");
    const QString tool = dir.filePath("pw-dump");
    QFile script(tool);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\n: > '" + QFile::encodeName(started) + "'\nsleep 0.8\necho '[]'\n");
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    qputenv("LUMETRA_PW_DUMP", QFile::encodeName(tool));
    anti::MacSoftware::SetRefreshInterval(50);
    {
        anti::MacSoftware software; // starts its refresh timer
        QSignalSpy lists(&software, &anti::Software::SigRunning);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(started), 10000);
        QCOMPARE(lists.count(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(lists.count() >= 1, 10000);
        QCOMPARE(lists.first().first().userType(), qMetaTypeId<QStringList>());
    }
    // The look the timer started last ends before the tool goes.
    QThreadPool::globalInstance()->waitForDone();
    anti::MacSoftware::SetRefreshInterval(30000);
    qunsetenv("LUMETRA_PW_DUMP");
}

// A student who keeps every core busy with loops of their own slows the checks down but
// must not stop them.
void TestAntiLinux::checksGoOnWhileTheCoresAreKeptBusy()
{
    QTemporaryDir bin;
    QVERIFY(bin.isValid());
    const QString forbidden = bin.filePath("quizhelper");
    QVERIFY(QFile::copy("/bin/sleep", forbidden));
    QVERIFY(QFile::setPermissions(forbidden, QFile::ReadOwner | QFile::ExeOwner));
    Running running;
    QVERIFY(running.Start(forbidden, {"60"}));
    for (int i = 0; i < QThread::idealThreadCount(); ++i) {
        QVERIFY(running.Start("/bin/sh", {"-c", "while :; do :; done"}));
    }

    anti::SoftwareManager* manager = anti::SoftwareManager::Instance();
    manager->SetCheckNames({"quizhelper"});
    QSignalSpy told(manager, &anti::SoftwareManager::SigSoftwareRun);
    QMetaObject::invokeMethod(manager, "OnCheck");
    const bool seen = QTest::qWaitFor([&told] { return !told.isEmpty(); }, 60000);
    running.KillAll();
    QThreadPool::globalInstance()->waitForDone();
    manager->SetCheckNames({});
    QVERIFY(seen);
    QCOMPARE(told.first().first().toStringList(), QStringList{"quizhelper"});
}

void TestAntiLinux::deviceMonitorListsThisMachine()
{
    // USB devices with a serial number, as sysfs has them (none on a micro VM).
    int withSerial = 0;
    const QDir devices("/sys/bus/usb/devices");
    for (const QString& name : devices.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (!name.startsWith("usb") && !name.contains(':') &&
            !ReadText(devices.filePath(name + "/serial")).isEmpty() &&
            !ReadText(devices.filePath(name + "/idVendor")).isEmpty()) {
            ++withSerial;
        }
    }
    QTest::ignoreMessage(QtInfoMsg, "注册 USB Ok"); // libudev's monitor opens here
    anti::DeviceNotifyManager* manager = anti::DeviceNotifyManager::Instance();
    manager->Init();
    QCOMPARE(manager->GetUSB().size(), withSerial);
    QCOMPARE(manager->GetHDMIDevice(), QStringList{}); // publishing is off
    manager->Release();
}

QTEST_MAIN(TestAntiLinux)

#include "tst_anti_linux.moc"

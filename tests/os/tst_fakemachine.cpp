// The programmable machine: notification arming, the machine file and its reloads.

#include <cerrno>

#include <QFile>
#include <QSaveFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "platform/os/fake/FakeMachine.h"

namespace {

// Collects, in order, the iterator ids handed to Record, so a test sees which notifications fired
// and how often.
struct Heard
{
    QList<quint32> iterators;
};

// refcon is the Heard pointer passed to AddMatchingNotification.
void Record(void* refcon, quint32 iterator)
{
    static_cast<Heard*>(refcon)->iterators.append(iterator);
}

// A file-level list because the callback is registered with a null user pointer. Tests clear it
// before each step they check.
QList<QPair<quint32, quint32>> s_reconfigurations;
void RecordReconfiguration(quint32 display, quint32 flags, void*)
{
    s_reconfigurations.append({display, flags});
}

// Builds a USB registry entry. Drain results are compared against these entries by equality.
os::RegistryEntry Usb(int vendor, const QString& serial)
{
    return {
        "IOUSBDevice", {{"idVendor", vendor}, {"idProduct", 1}, {"USB Serial Number", serial}}, {}};
}

// With replace, QSaveFile writes a new file and renames it over the old one. Without replace, the
// same file is truncated and rewritten. A short write returns false in both cases.
bool WriteFile(const QString& path, const QByteArray& text, bool replace)
{
    if (replace) {
        QSaveFile file(path); // a new file renamed over the old, as editors do
        return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit();
    }
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

// Machine file for the default-backend test and machineFile. It holds one USB device, one display
// whose child appears under IODisplayConnect, a denied screen capture, two listed probe paths, and
// two windows of which only the first has a bundle.
const QByteArray kMacMachine = R"({
    "uname": {"sysname": "Darwin", "release": "19.6.0"},
    "hardwareModel": "MacBookPro16,1",
    "userHome": "/Users/student",
    "cpu": {"hypervisor": "VMwareVMware", "brand": "Intel(R) Core(TM) i9"},
    "cpuid": {"0x80000000": ["0x80000003", 0, 0, 0]},
    "privacy": {"accessibility": false, "accessibilityAfterPrompt": true,
                "screenCapture": "denied", "screenCaptureRequest": false,
                "files": {"/Library/Preferences/com.apple.TimeMachine.plist": "EPERM",
                          "/tmp/readable": "ok"}},
    "registry": {"IOUSBDevice": [{"properties": {"idVendor": 1452, "USB Serial Number": "A"}}]},
    "displays": [{"id": 69733382, "name": "Built-in", "properties":
                  {"IODisplayProductName": "Color LCD"},
                  "children": [{"class": "IODisplay",
                                "properties": {"IODisplayProductName": "AirPlay"}}]}],
    "windows": [{"owner": "zoom.us", "pid": 501, "bundle": "us.zoom.xos"},
                {"owner": "Finder", "pid": 77}]
})";

} // namespace

class TestFakeMachine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void defaultBackendReadsMachineFile();
    void notificationArming();
    void machineFile();
    void cpuTextsLayout();
    void reloadRaisesNotifications_data();
    void reloadRaisesNotifications();
    void unreadableFileKeepsMachine_data();
    void unreadableFileKeepsMachine();
    void displaysChangeInOrder();

private:
    QTemporaryDir m_dir;
};

void TestFakeMachine::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Written before the variable is set, so the default backend finds a complete file.
    QVERIFY(WriteFile(m_dir.filePath("env.json"), kMacMachine, false));
    // Read by the build's default backend on its first use, in the next test.
    qputenv("LUMETRA_MACHINE_FILE", QFile::encodeName(m_dir.filePath("env.json")));
}

void TestFakeMachine::defaultBackendReadsMachineFile()
{
    QString name;
    QString release;
    // The answers come from kMacMachine, read through the environment variable: Darwin 19.6.0, one
    // USB device, and accessibility not granted without a prompt.
    QVERIFY(os::System::Instance()->Uname(&name, &release));
    QCOMPARE(name, QString("Darwin"));
    QCOMPARE(release, QString("19.6.0"));
    QCOMPARE(os::Registry::Instance()->MatchingServices("IOUSBDevice").size(), 1);
    QVERIFY(!os::Privacy::Instance()->IsProcessTrusted(false));
}

void TestFakeMachine::notificationArming()
{
    os::FakeMachine machine;
    // A device plugged before the port exists still appears in the first Drain of the matched
    // iterator.
    machine.Plug(Usb(1, "present"));
    std::unique_ptr<os::NotificationPort> port = machine.CreateNotificationPort();
    QVERIFY(port);
    Heard heard;
    quint32 added = 0;
    quint32 removed = 0;
    // Returns 0 on success and writes the new iterator's id into added.
    QCOMPARE(port->AddMatchingNotification(os::ServiceEvent::Matched, "IOUSBDevice", Record, &heard,
                                           &added),
             0);
    QCOMPARE(port->AddMatchingNotification(os::ServiceEvent::Terminated, "IOUSBDevice", Record,
                                           &heard, &removed),
             0);

    // Not drained yet: nothing is heard, the iterator gathers.
    machine.Plug(Usb(2, "early"));
    QVERIFY(heard.iterators.isEmpty());
    // The first drain returns both devices in plug order and arms the iterator.
    QCOMPARE(port->Drain(added), (QList<os::RegistryEntry>{Usb(1, "present"), Usb(2, "early")}));
    QVERIFY(port->Drain(removed).isEmpty());

    // Armed: one call, then silence until drained again.
    machine.Plug(Usb(3, "x"));
    // Two plugs after arming give only one call, and the next Drain returns both devices.
    machine.Plug(Usb(4, "y"));
    QCOMPARE(heard.iterators, QList<quint32>{added});
    QCOMPARE(port->Drain(added).size(), 2);
    // Unplug returns true only when an equal entry was present, so the second Unplug of the same
    // device returns false.
    QVERIFY(machine.Unplug(Usb(3, "x")));
    QCOMPARE(heard.iterators, (QList<quint32>{added, removed}));
    QCOMPARE(port->Drain(removed), QList<os::RegistryEntry>{Usb(3, "x")});
    QVERIFY(!machine.Unplug(Usb(3, "x")));

    // Other classes and released iterators stay silent.
    machine.Plug({"IODisplayConnect", {}, {}});
    port->Release(added);
    machine.Plug(Usb(5, "z"));
    // Still two calls: neither the other class nor the released iterator added one.
    QCOMPARE(heard.iterators.size(), 2);
    QVERIFY(port->Drain(added).isEmpty());

    // A port that outlives its machine is harmless.
    port.reset();
    machine.Plug(Usb(6, "w"));
    // While ports are set to fail, CreateNotificationPort returns null.
    machine.SetPortFails(true);
    QVERIFY(!machine.CreateNotificationPort());
}

void TestFakeMachine::machineFile()
{
    const QString path = m_dir.filePath("mac.json");
    QVERIFY(WriteFile(path, kMacMachine, false));
    os::FakeMachine machine;
    QVERIFY(machine.LoadFile(path));

    QCOMPARE(machine.HardwareModel(), QString("MacBookPro16,1"));
    QCOMPARE(machine.UserHomeFromDatabase(), QString("/Users/student"));
    QVERIFY(!machine.IsProcessTrusted(false));
    // Prompting reports accessibilityAfterPrompt instead of accessibility, and counts one prompt.
    QVERIFY(machine.IsProcessTrusted(true));
    QCOMPARE(machine.TrustPrompts(), 1);
    const auto preflight = machine.LookupFunction("CGPreflightScreenCaptureAccess", "");
    const auto request = machine.LookupFunction("CGRequestScreenCaptureAccess", "");
    QVERIFY(preflight && request);
    // Both look-ups read the file: screenCapture "denied" makes preflight false,
    // screenCaptureRequest false makes request false, and the request is counted.
    QVERIFY(!preflight());
    QVERIFY(!request());
    QCOMPARE(machine.CaptureRequests(), 1);
    // Listed paths return their listed error, where "ok" means 0. Unlisted paths are opened for
    // real, so the machine file gives 0 and a missing path gives ENOENT.
    QCOMPARE(machine.ProbeOpen("/Library/Preferences/com.apple.TimeMachine.plist"), EPERM);
    QCOMPARE(machine.ProbeOpen("/tmp/readable"), 0);
    QCOMPARE(machine.ProbeOpen(QFile::encodeName(path)), 0); // unlisted: opened for real
    QCOMPARE(machine.ProbeOpen("/no/such/file"), ENOENT);

    // A listed leaf wins over the text filled from "cpu".
    QCOMPARE(machine.Cpuid(0x80000000u, 0).eax, 0x80000003u);
    const QList<os::RegistryEntry> usb = machine.MatchingServices("IOUSBDevice");
    QCOMPARE(usb.size(), 1);
    // JSON numbers arrive as LongLong variants, so callers convert before comparing with int.
    QCOMPARE(usb.first().properties.value("idVendor").type(), QVariant::LongLong);
    QCOMPARE(usb.first().properties.value("idVendor").toInt(), 1452);

    // Each entry under "displays" shows up as an IODisplayConnect service, with its children kept.
    const QList<os::RegistryEntry> connects = machine.MatchingServices("IODisplayConnect");
    QCOMPARE(connects.size(), 1);
    QCOMPARE(connects.first().children.first().className, QString("IODisplay"));
    QCOMPARE(connects.first().children.first().properties.value("IODisplayProductName"),
             QVariant("AirPlay"));
    QVector<quint32> ids;
    // Returns 0 and lists the id of the single display in the file.
    QCOMPARE(machine.OnlineDisplays(8, &ids), 0);
    QCOMPARE(ids, QVector<quint32>{69733382u});
    QVERIFY(machine.HasCurrentMode(69733382u));

    const QList<os::WindowInfo> windows = machine.OnScreenWindows();
    QCOMPARE(windows.size(), 2);
    QCOMPARE(windows.at(0).ownerName, QString("zoom.us"));
    QCOMPARE(machine.BundleIdentifier(501), QString("us.zoom.xos"));
    // A window with no "bundle" gives an empty identifier.
    QCOMPARE(machine.BundleIdentifier(77), QString());

    // An empty object is the default machine: a recent Mac, everything granted.
    QVERIFY(WriteFile(path, "{}", false));
    // A reload replaces the whole machine rather than merging: the USB device from the previous
    // file is gone and the defaults return.
    QVERIFY(machine.LoadFile(path));
    QString name;
    QString release;
    QVERIFY(machine.Uname(&name, &release));
    QCOMPARE(release, QString("22.6.0"));
    QVERIFY(machine.IsProcessTrusted(false));
    QVERIFY(machine.MatchingServices("IOUSBDevice").isEmpty());
    // A "uname" of false makes Uname fail.
    QVERIFY(WriteFile(path, R"({"uname": false})", false));
    QVERIFY(machine.LoadFile(path));
    QVERIFY(!machine.Uname(&name, &release));
}

void TestFakeMachine::cpuTextsLayout()
{
    os::FakeMachine machine;
    machine.SetCpuTexts("KVMKVMKVM", "QEMU Virtual CPU version 2.5+");
    const os::CpuidRegisters hv = machine.Cpuid(0x40000000u, 0);
    QCOMPARE(hv.ebx, 0x4b4d564bu); // "KVMK", little-endian
    QCOMPARE(hv.ecx, 0x564b4d56u); // "VMKV"
    QCOMPARE(hv.edx, 0x0000004du); // "M"
    // With no cpuid leaf listed, leaf 0x80000000 reports 0x80000008. Compare the listed 0x80000003
    // in machineFile. The brand text starts at leaf 0x80000002.
    QCOMPARE(machine.Cpuid(0x80000000u, 0).eax, 0x80000008u);
    QCOMPARE(machine.Cpuid(0x80000002u, 0).eax, 0x554d4551u); // "QEMU"
    // A leaf that is neither listed nor filled from the texts reads as zero.
    QCOMPARE(machine.Cpuid(0x12345u, 0).ebx, 0u);
}

void TestFakeMachine::reloadRaisesNotifications_data()
{
    QTest::addColumn<bool>("replace");
    QTest::newRow("file written in place") << false;
    QTest::newRow("file replaced by rename") << true;
}

void TestFakeMachine::reloadRaisesNotifications()
{
    QFETCH(bool, replace);
    const QString path = m_dir.filePath(replace ? "renamed.json" : "inplace.json");
    // The first version is always written in place. Only the later edits use the row's mode.
    QVERIFY(WriteFile(path, R"({"registry": {"IOUSBDevice": []}})", false));
    os::FakeMachine machine;
    QVERIFY(machine.WatchFile(path));
    std::unique_ptr<os::NotificationPort> port = machine.CreateNotificationPort();
    Heard heard;
    quint32 added = 0;
    quint32 removed = 0;
    port->AddMatchingNotification(os::ServiceEvent::Matched, "IOUSBDevice", Record, &heard, &added);
    port->AddMatchingNotification(os::ServiceEvent::Terminated, "IOUSBDevice", Record, &heard,
                                  &removed);
    // Draining both iterators arms them and leaves nothing pending.
    port->Drain(added);
    port->Drain(removed);
    const auto preflight = machine.LookupFunction("CGPreflightScreenCaptureAccess", "");
    // The file has no privacy section, so screen capture starts out granted.
    QVERIFY(preflight());

    // A device plugged and the screen-recording permission revoked, from outside.
    QVERIFY(WriteFile(path, R"({"registry": {"IOUSBDevice": [{"properties": {"idVendor": 7}}]},
                               "privacy": {"screenCapture": "denied"}})",
                      replace));
    // QTRY because the reload happens when the file watch fires in the event loop. The plug is
    // heard once, through added.
    QTRY_COMPARE(heard.iterators, QList<quint32>{added});
    QVERIFY(!preflight());
    QCOMPARE(port->Drain(added).first().properties.value("idVendor").toInt(), 7);

    // The device unplugged again, and only that is heard.
    QVERIFY(WriteFile(path, R"({"privacy": {"screenCapture": "denied"}})", replace));
    // Only the removed call is added. Dropping "registry" from the file leaves no USB devices,
    // while the privacy entry is unchanged.
    QTRY_COMPARE(heard.iterators, (QList<quint32>{added, removed}));
    QVERIFY(machine.MatchingServices("IOUSBDevice").isEmpty());
}

void TestFakeMachine::unreadableFileKeepsMachine_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("warning");
    // Broken JSON and a top-level array give the same warning. An empty text means no file is
    // written, which gives the unreadable warning instead.
    QTest::newRow("broken JSON") << QByteArray("{\"uname\": ") << "is not a JSON object";
    QTest::newRow("array, not object") << QByteArray("[]") << "is not a JSON object";
    QTest::newRow("no file") << QByteArray() << "cannot be read";
}

void TestFakeMachine::unreadableFileKeepsMachine()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, warning);
    const QString path = m_dir.filePath("bad.json");
    // Removes the previous row's file, so the "no file" row really has none.
    QFile::remove(path);
    if (!text.isEmpty()) {
        QVERIFY(WriteFile(path, text, false));
    }
    os::FakeMachine machine;
    machine.SetHardwareModel("kept");
    // ignoreMessage swallows the warning, and the test fails if that warning is never emitted.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(warning)));
    QVERIFY(!machine.LoadFile(path));
    // A failed load leaves the earlier state in place.
    QCOMPARE(machine.HardwareModel(), QString("kept"));
}

void TestFakeMachine::displaysChangeInOrder()
{
    os::FakeMachine machine;
    machine.RegisterReconfigurationCallback(RecordReconfiguration, nullptr);
    machine.RegisterReconfigurationCallback(RecordReconfiguration, nullptr); // no effect
    int observed = 0;
    // The returned token is what RemoveScreenParametersObserver takes.
    const quint64 token = machine.AddScreenParametersObserver([&] { ++observed; });
    os::ScreenArray before = machine.Screens();
    s_reconfigurations.clear();

    os::FakeDisplay builtIn;
    builtIn.id = 1;
    builtIn.geometry = QRect(0, 0, 1440, 900);
    machine.SetDisplays({builtIn});
    // Adding display 1 reports a begin and then an add, both synchronously inside SetDisplays.
    QCOMPARE(s_reconfigurations,
             (QList<QPair<quint32, quint32>>{{1, os::BeginConfigurationFlag}, {1, os::AddFlag}}));
    // The application's screen array changes only on a later pass of the event loop.
    QVERIFY(machine.Screens() == before);
    QCOMPARE(observed, 0);
    QTRY_COMPARE(observed, 1);
    QVERIFY(machine.Screens() != before);
    QCOMPARE(machine.Screens()->size(), 1);

    // The same set again: nothing at all.
    s_reconfigurations.clear();
    // An unchanged display set reports nothing.
    machine.SetDisplays({builtIn});
    QVERIFY(s_reconfigurations.isEmpty());

    // A resolution change and a removal in one step.
    os::FakeDisplay external;
    external.id = 2;
    machine.SetDisplays({builtIn, external});
    // Clearing here drops the reports for adding the external display; only the next step is
    // checked.
    s_reconfigurations.clear();
    builtIn.geometry = QRect(0, 0, 1280, 800);
    machine.SetDisplays({builtIn});
    // Every affected display gets its begin first. Then each gets its change: a new geometry
    // reports SetModeFlag and a missing display reports RemoveFlag.
    QCOMPARE(s_reconfigurations, (QList<QPair<quint32, quint32>>{{1, os::BeginConfigurationFlag},
                                                                 {2, os::BeginConfigurationFlag},
                                                                 {1, os::SetModeFlag},
                                                                 {2, os::RemoveFlag}}));
    QTRY_COMPARE(observed, 2); // one settle for both steps

    machine.RemoveReconfigurationCallback(RecordReconfiguration, nullptr);
    machine.RemoveScreenParametersObserver(token);
    s_reconfigurations.clear();
    // With the callback and the observer both removed, these direct calls reach neither of them.
    machine.Reconfigure(1, os::BeginConfigurationFlag);
    machine.ChangeScreenArray();
    QVERIFY(s_reconfigurations.isEmpty());
    QCOMPARE(observed, 2);
}

QTEST_GUILESS_MAIN(TestFakeMachine)

#include "tst_fakemachine.moc"

// The Linux registry backend against system folders the test builds.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include "platform/os/linux/LinuxRegistry.h"

class TestLinuxRegistry : public QObject
{
    Q_OBJECT

private slots:
    void platformUuid_data();
    void platformUuid();
    void platformTexts();
    void usbDevices_data();
    void usbDevices();
    void usbWithoutBus();
    void notificationPortStartsWithPresentDevices();
    void unknownClassListsNothing();

private:
    static bool Write(const QString& path, const QByteArray& text);
};

// Creates the parent folders first, because QFile does not make missing folders, then writes the
// whole text. A short write counts as failure, and the && chain stops at the first failed step, so
// callers can wrap the call in QVERIFY.
bool TestLinuxRegistry::Write(const QString& path, const QByteArray& text)
{
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).absolutePath()) && file.open(QIODevice::WriteOnly) &&
           file.write(text) == text.size();
}

void TestLinuxRegistry::platformUuid_data()
{
    QTest::addColumn<QByteArray>("productUuid");
    QTest::addColumn<QByteArray>("machineId");
    QTest::addColumn<QString>("uuid");

    // DMI takes precedence: a machine id is written too, but the expected UUID is the DMI text
    // with its newline trimmed.
    QTest::newRow("DMI product UUID")
        << QByteArray("4c4c4544-0042-3510-8052-b4c04f4e4a32\n") << QByteArray("abc\n")
        << "4c4c4544-0042-3510-8052-b4c04f4e4a32";
    // An empty column means the file is not written at all, so DMI is missing rather than empty.
    QTest::newRow("machine id when DMI is unreadable")
        << QByteArray() << QByteArray("0f1e2d3c4b5a69788796a5b4c3d2e1f0\n")
        << "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
    // A DMI file holding only whitespace is expected to count as absent, so the trimmed machine id
    // is used instead.
    QTest::newRow("blank DMI falls back") << QByteArray("  \n") << QByteArray("feed\n") << "feed";
    // With neither source the entry still exists, but it has no IOPlatformUUID key.
    QTest::newRow("neither: no property") << QByteArray() << QByteArray() << QString();
}

void TestLinuxRegistry::platformUuid()
{
    QFETCH(QByteArray, productUuid);
    QFETCH(QByteArray, machineId);
    QFETCH(QString, uuid);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString sys = root.filePath("sys");
    const QString etc = root.filePath("etc");
    // Only the folders are made here; a file whose column is empty is left out entirely.
    QVERIFY(QDir().mkpath(sys + "/class/dmi/id"));
    QVERIFY(QDir().mkpath(etc));
    // Unlike Write, this makes no folders; the two mkpath calls above already did.
    const auto write = [](const QString& path, const QByteArray& text) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
    };
    if (!productUuid.isEmpty()) {
        QVERIFY(write(sys + "/class/dmi/id/product_uuid", productUuid));
    }
    if (!machineId.isEmpty()) {
        QVERIFY(write(etc + "/machine-id", machineId));
    }

    const os::LinuxRegistry registry(sys, etc);
    const QList<os::RegistryEntry> entries =
        registry.MatchingServices(QStringLiteral("IOPlatformExpertDevice"));
    // Exactly one platform entry is expected even when no UUID source exists.
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.first().className, QStringLiteral("IOPlatformExpertDevice"));
    // Key presence is checked as well as the value, because value() of a missing key also converts
    // to an empty string; the two checks together separate "absent" from "present but empty".
    QCOMPARE(entries.first().properties.contains("IOPlatformUUID"), !uuid.isEmpty());
    QCOMPARE(entries.first().properties.value("IOPlatformUUID").toString(), uuid);
}

// sys_vendor and product_name are expected to become manufacturer and model with trailing newlines
// trimmed. No etc folder exists here, so a missing machine-id must not stop the entry from being
// built.
void TestLinuxRegistry::platformTexts()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    // The trailing slash lets file names be appended directly; Write makes this folder itself.
    const QString dmi = root.filePath("sys/class/dmi/id/");
    QVERIFY(Write(dmi + "sys_vendor", "QEMU\n"));
    QVERIFY(Write(dmi + "product_name", "Standard PC (Q35 + ICH9, 2009)\n"));

    const os::LinuxRegistry registry(root.filePath("sys"), root.filePath("etc"));
    const QList<os::RegistryEntry> entries =
        registry.MatchingServices(QStringLiteral("IOPlatformExpertDevice"));
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.first().properties.value("manufacturer").toString(), QString("QEMU"));
    QCOMPARE(entries.first().properties.value("model").toString(),
             QString("Standard PC (Q35 + ICH9, 2009)"));
}

// One row per device folder: name, idVendor, idProduct, serial (null: no file), product.
using UsbFolder = QStringList;

void TestLinuxRegistry::usbDevices_data()
{
    QTest::addColumn<QList<UsbFolder>>("folders");
    QTest::addColumn<QVariantList>("expected"); // per listed device: [vid, pid, serial or null]

    // Ids are read as hexadecimal text: "12a8" must yield 0x12a8 = 4776.
    QTest::newRow("apple device, numbers from hex text")
        << QList<UsbFolder>{{"1-1", "05ac", "12a8", "F2LX", "iPhone"}}
        << QVariantList{QVariantList{0x05ac, 0x12a8, "F2LX"}};
    // A null serial means no serial file is written, and the expected null means the property key
    // must be absent, not empty.
    QTest::newRow("keyboard without serial keeps no serial property")
        << QList<UsbFolder>{{"1-2", "046d", "c31c", QString(), "Keyboard"}}
        << QVariantList{QVariantList{0x046d, 0xc31c, QVariant()}};
    // All three folders have ids, but only 2-4 is expected; usb1 and the interface folder 1-1:1.0
    // are excluded by their names.
    QTest::newRow("root hubs and interfaces are not devices")
        << QList<UsbFolder>{{"usb1", "1d6b", "0002", "0000:00:14.0", "xHCI Host"},
                            {"1-1:1.0", "05ac", "12a8", "x", "iface"},
                            {"2-4", "8087", "0aaa", "S1", "Bluetooth"}}
        << QVariantList{QVariantList{0x8087, 0x0aaa, "S1"}};
    // A null vendor drops both id files. The product file is still written, so the folder is not
    // empty, yet it must not be listed.
    QTest::newRow("folder without ids is skipped")
        << QList<UsbFolder>{{"3-1", QString(), QString(), "S", "odd"}} << QVariantList{};
    // 2-1 is created before 1-9, but 1-9 is expected first, so entries come sorted by folder name
    // rather than by creation order.
    QTest::newRow("listed in folder-name order")
        << QList<UsbFolder>{{"2-1", "0002", "0002", "B", "b"}, {"1-9", "0001", "0001", "A", "a"}}
        << QVariantList{QVariantList{1, 1, "A"}, QVariantList{2, 2, "B"}};
}

void TestLinuxRegistry::usbDevices()
{
    QFETCH(QList<UsbFolder>, folders);
    QFETCH(QVariantList, expected);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString devices = root.filePath("sys/bus/usb/devices/");
    for (const UsbFolder& folder : folders) {
        const QString dir = devices + folder.at(0) + "/";
        QVERIFY(QDir().mkpath(dir));
        // idProduct is written only together with idVendor, so one null column drops both files.
        if (!folder.at(1).isNull()) {
            QVERIFY(Write(dir + "idVendor", folder.at(1).toUtf8() + "\n"));
            QVERIFY(Write(dir + "idProduct", folder.at(2).toUtf8() + "\n"));
        }
        if (!folder.at(3).isNull()) {
            QVERIFY(Write(dir + "serial", folder.at(3).toUtf8() + "\n"));
        }
        QVERIFY(Write(dir + "product", folder.at(4).toUtf8() + "\n"));
    }

    const os::LinuxRegistry registry(root.filePath("sys"), root.filePath("etc"));
    QList<os::RegistryEntry> entries;
    // GetMatchingServices is expected to return 0 and fill the list. Entry i is compared with
    // expected row i, which relies on the name ordering checked above.
    QCOMPARE(registry.GetMatchingServices(QStringLiteral("IOUSBDevice"), &entries), 0);
    QCOMPARE(entries.size(), expected.size());
    for (int i = 0; i < entries.size(); ++i) {
        const QVariantList want = expected.at(i).toList();
        const QVariantMap& properties = entries.at(i).properties;
        QCOMPARE(entries.at(i).className, QString("IOUSBDevice"));
        QCOMPARE(properties.value("idVendor").toInt(), want.at(0).toInt());
        QCOMPARE(properties.value("idProduct").toInt(), want.at(1).toInt());
        // As in platformUuid, key presence and value are checked separately, so an empty serial
        // property would not pass as a missing one.
        QCOMPARE(properties.contains("USB Serial Number"), !want.at(2).isNull());
        QCOMPARE(properties.value("USB Serial Number").toString(), want.at(2).toString());
    }
}

void TestLinuxRegistry::usbWithoutBus()
{
    // This kind of virtual machine has no /sys/bus/usb at all: nothing, and no error.
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const os::LinuxRegistry registry(root.filePath("sys"), root.filePath("etc"));
    // The list starts with one default entry, so the check below proves the call replaces the
    // contents rather than appending to them.
    QList<os::RegistryEntry> entries{os::RegistryEntry{}};
    QCOMPARE(registry.GetMatchingServices(QStringLiteral("IOUSBDevice"), &entries), 0);
    QVERIFY(entries.isEmpty());
}

namespace {
// Counts CountCallback calls. It is reset before each registration, and the case expects it to
// stay zero: present devices come back through Drain, not through the callback.
int s_callbacks = 0;
void CountCallback(void*, quint32)
{
    ++s_callbacks;
}
} // namespace

void TestLinuxRegistry::notificationPortStartsWithPresentDevices()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString dir = root.filePath("sys/bus/usb/devices/1-1/");
    QVERIFY(Write(dir + "idVendor", "05ac\n"));
    QVERIFY(Write(dir + "idProduct", "12a8\n"));

    os::LinuxRegistry registry(root.filePath("sys"), root.filePath("etc"));
    // The port may be null. The case fails with a message instead of skipping, so a machine
    // without a working udev monitor shows up as a failure.
    std::unique_ptr<os::NotificationPort> port = registry.CreateNotificationPort();
    QVERIFY2(port, "libudev's monitor opens on this machine");
    quint32 matched = 0;
    quint32 terminated = 0;
    s_callbacks = 0;
    // Each registration is expected to return 0 and write a nonzero handle through its last
    // argument; the two handles must differ so that Drain can tell the queues apart.
    QCOMPARE(port->AddMatchingNotification(os::ServiceEvent::Matched, "IOUSBDevice", CountCallback,
                                           nullptr, &matched),
             0);
    QCOMPARE(port->AddMatchingNotification(os::ServiceEvent::Terminated, "IOUSBDevice",
                                           CountCallback, nullptr, &terminated),
             0);
    QVERIFY(matched != 0 && terminated != 0 && matched != terminated);
    // Devices already present when Matched is registered are queued under that handle: here, the
    // one folder written above.
    const QList<os::RegistryEntry> present = port->Drain(matched);
    QCOMPARE(present.size(), 1);
    QCOMPARE(present.first().properties.value("idVendor").toInt(), 0x05ac);
    // Nothing has been removed, so the Terminated queue is empty.
    QVERIFY(port->Drain(terminated).isEmpty());
    // A second Drain of the same handle is empty, so draining consumes what it returns.
    QVERIFY(port->Drain(matched).isEmpty());
    QCOMPARE(s_callbacks, 0);
}

void TestLinuxRegistry::unknownClassListsNothing()
{
    // With the default roots, whatever the machine has, a class name the registry does not know
    // yields an empty list.
    const os::LinuxRegistry registry;
    QVERIFY(registry.MatchingServices(QStringLiteral("NoSuchClass")).isEmpty());
}

QTEST_GUILESS_MAIN(TestLinuxRegistry)

#include "tst_linuxregistry.moc"

// The device monitor on a fake Mac: USB records, cast keywords, notifications and change
// detection.

#include <QSignalSpy>
#include <QTest>

#include "anti/DeviceNotifyManager.h"
#include "anti/MacDeviceNotify.h"
#include "anti/MonitorDevice.h"
#include "platform/os/fake/FakeMachine.h"

using Device = anti::DeviceNotifyManager::Device;
// Registers the list type with Qt's meta-type system, so QTest data columns and QFETCH can carry
// lists of registry entries.
Q_DECLARE_METATYPE(QList<os::RegistryEntry>)

namespace {

// Builds a fake IOUSBDevice registry entry that always has a product name. Vendor, product and
// serial are added only when their QVariant is valid, so passing QVariant() models a device that
// lacks that property, as the keyboard rows rely on.
os::RegistryEntry Usb(const QVariant& vendor, const QVariant& product, const QVariant& serial,
                      const QString& name = "Device")
{
    // The brace form fills class name, properties and children in that order; a USB entry never
    // has children here.
    os::RegistryEntry entry{"IOUSBDevice", {{"USB Product Name", name}}, {}};
    if (vendor.isValid()) {
        entry.properties.insert("idVendor", vendor);
    }
    if (product.isValid()) {
        entry.properties.insert("idProduct", product);
    }
    if (serial.isValid()) {
        entry.properties.insert("USB Serial Number", serial);
    }
    return entry;
}

// Builds an IODisplayConnect entry; the children list lets a test nest IODisplay entries below the
// connection to any depth.
os::RegistryEntry Display(const QVariantMap& properties,
                          const QList<os::RegistryEntry>& children = {})
{
    return {"IODisplayConnect", properties, children};
}

} // namespace

// Every test function shares one FakeMachine. Each test that sets services, errors or plugged
// devices puts them back at its end; otherwise the next test would start from the leftover state.
class TestDevices : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void hexText_data();
    void hexText();
    void usbRecords_data();
    void usbRecords();
    void usbEnumerationError();
    void castDisplays_data();
    void castDisplays();
    void notificationSetUpErrors_data();
    void notificationSetUpErrors();
    void managerDetectsChanges();
    void managerReleaseEndsNotifications();

private:
    // Installed once in initTestCase. It holds the registry services, the injected errors and the
    // plugged devices for the whole run.
    os::FakeMachine m_machine;
};

void TestDevices::initTestCase()
{
    // Full disk access and accessibility: the notifier starts display tracking.
    m_machine.SetFileResult("/Library/Preferences/com.apple.TimeMachine.plist", 0);
    // Installed once for the run. Later tests only reconfigure it and never install it again.
    m_machine.Install();
}

// Expected output of cfNumberToHexString is "0X" followed by four uppercase hex digits. Anything
// that is not an integer value fitting 16 bits gives an empty string.
void TestDevices::hexText_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("Apple vendor") << QVariant(0x05ac) << "0X05AC";
    QTest::newRow("product with letters") << QVariant(0x12a8) << "0X12A8";
    QTest::newRow("padded to four digits") << QVariant(0x7) << "0X0007";
    QTest::newRow("zero") << QVariant(0) << "0X0000";
    QTest::newRow("top bit set") << QVariant(0x8087) << "0X8087";
    QTest::newRow("largest 16-bit") << QVariant(0xffff) << "0XFFFF";
    QTest::newRow("64-bit integer") << QVariant(qlonglong(0x046d)) << "0X046D";
    // 1452.0 has no fraction and 1452 = 0x05AC, so a whole double converts like the integer it
    // equals.
    QTest::newRow("whole double") << QVariant(1452.0) << "0X05AC";
    // -1 is accepted and shows as its low 16 bits, 0XFFFF, while 0x10000 on the next row is
    // refused with an empty string.
    QTest::newRow("negative 16-bit") << QVariant(-1) << "0XFFFF";
    QTest::newRow("does not fit 16 bits") << QVariant(0x10000) << "";
    QTest::newRow("fraction") << QVariant(1.5) << "";
    // A bool counts as no number even though QVariant could convert it.
    QTest::newRow("not a number") << QVariant(true) << "";
    QTest::newRow("nothing") << QVariant() << "";
}

void TestDevices::hexText()
{
    QFETCH(QVariant, value);
    QFETCH(QString, text);
    QCOMPARE(anti::cfNumberToHexString(value), text);
}

// Each Device is written as name, vendor, product and serial. The rows check hex formatting,
// trimming, which devices are dropped and that the service order is kept.
void TestDevices::usbRecords_data()
{
    QTest::addColumn<QList<os::RegistryEntry>>("services");
    QTest::addColumn<QList<Device>>("devices");

    // Both the serial " F2LX " and the name "  iPhone\n" lose their surrounding whitespace.
    QTest::newRow("numbers as hex, texts trimmed")
        << QList<os::RegistryEntry>{Usb(0x05ac, 0x12a8, " F2LX ", "  iPhone\n")}
        << QList<Device>{{"iPhone", "0X05AC", "0X12A8", "F2LX"}};
    // The keyboard has no serial property and is dropped, while the device after it is still
    // listed.
    QTest::newRow("keyboard without serial left out")
        << QList<os::RegistryEntry>{Usb(0x046d, 0xc31c, QVariant(), "Keyboard"),
                                    Usb(0x0781, 0x5581, "4C53", "Ultra")}
        << QList<Device>{{"Ultra", "0X0781", "0X5581", "4C53"}};
    // A serial of spaces trims to nothing and counts as missing, so this device is dropped too.
    QTest::newRow("blank serial left out")
        << QList<os::RegistryEntry>{Usb(0x0781, 0x5581, "   ")} << QList<Device>{};
    // A missing vendor drops the device even though it has a serial.
    QTest::newRow("no vendor left out")
        << QList<os::RegistryEntry>{Usb(QVariant(), 0x5581, "S")} << QList<Device>{};
    // String identifiers are kept verbatim: no "0X" prefix and no change of case.
    QTest::newRow("string identifiers kept as text")
        << QList<os::RegistryEntry>{Usb("05ac", "12a8", "S", "Phone")}
        << QList<Device>{{"Phone", "05ac", "12a8", "S"}};
    // A numeric serial goes through the same hex formatting: 0x2a becomes "0X002A".
    QTest::newRow("number serial as hex") << QList<os::RegistryEntry>{Usb(1, 2, 0x2a, "N")}
                                          << QList<Device>{{"N", "0X0001", "0X0002", "0X002A"}};
    // The entry is written out instead of using Usb(), so it has no "USB Product Name" at all. The
    // name comes out empty and the device is still listed.
    QTest::newRow("no product name is fine")
        << QList<os::RegistryEntry>{{"IOUSBDevice",
                                     {{"idVendor", 1},
                                      {"idProduct", 2},
                                      {"USB Serial Number", "S"}},
                                     {}}}
        << QList<Device>{{"", "0X0001", "0X0002", "S"}};
    QTest::newRow("service order kept")
        << QList<os::RegistryEntry>{Usb(2, 2, "B"), Usb(1, 1, "A")}
        << QList<Device>{{"Device", "0X0002", "0X0002", "B"}, {"Device", "0X0001", "0X0001", "A"}};
}

// GetUSB logs one "info: vid,pid,sn" line per listed device. QTest fails when an ignored message
// never arrives, so this also checks that each expected device is logged.
void TestDevices::usbRecords()
{
    QFETCH(QList<os::RegistryEntry>, services);
    QFETCH(QList<Device>, devices);
    m_machine.SetServices("IOUSBDevice", services);
    anti::MacDeviceNotify notify;
    for (const Device& device : devices) {
        QTest::ignoreMessage(QtInfoMsg,
                             ("info: " + device.vid + "," + device.pid + "," + device.sn).toUtf8());
    }
    QCOMPARE(notify.GetUSB(), devices);
    // Clears the USB services so the next data row and later tests start without devices.
    m_machine.SetServices("IOUSBDevice", {});
}

// A matching error makes GetUSB return an empty list even though a service is present, and logs a
// critical message with the error code.
void TestDevices::usbEnumerationError()
{
    m_machine.SetServices("IOUSBDevice", {Usb(1, 1, "A")});
    m_machine.SetMatchingError("IOUSBDevice", 5);
    anti::MacDeviceNotify notify;
    QTest::ignoreMessage(QtCriticalMsg, "枚举 USB 设备失败，错误码： 5");
    QCOMPARE(notify.GetUSB(), QList<Device>{});
    // Both the error and the services are put back for the tests that follow.
    m_machine.SetMatchingError("IOUSBDevice", 0);
    m_machine.SetServices("IOUSBDevice", {});
}

// GetCastDevice reports the lowercased product name of every display entry whose names hold a cast
// keyword. The keyword may sit in the preferred name or the model, while the text reported is
// always the product name.
void TestDevices::castDisplays_data()
{
    QTest::addColumn<QList<os::RegistryEntry>>("services");
    QTest::addColumn<QStringList>("casts");

    QTest::newRow("plain monitor")
        << QList<os::RegistryEntry>{Display({{"IODisplayProductName", "DELL U2720Q"}})}
        << QStringList{};
    // The keyword is found in the preferred name, but the entry has no product name, so an empty
    // string is listed.
    QTest::newRow("preferred name with airplay, no product name")
        << QList<os::RegistryEntry>{Display({{"IODisplayUserPreferredName", "AirPlay TV"}})}
        << QStringList{""};
    QTest::newRow("product name in capitals")
        << QList<os::RegistryEntry>{Display({{"IODisplayProductName", "MIRACAST Receiver"}})}
        << QStringList{"miracast receiver"};
    // One entry per matched keyword, not one per display: a name holding two keywords appears
    // twice.
    QTest::newRow("two keywords, listed twice")
        << QList<os::RegistryEntry>{Display({{"IODisplayProductName", "Wireless Display Mirror"}})}
        << QStringList{"wireless display mirror", "wireless display mirror"};
    QTest::newRow("Chinese keyword")
        << QList<os::RegistryEntry>{Display({{"IODisplayProductName", "小米投屏"}})}
        << QStringList{"小米投屏"};
    // The name shares only part of the keyword from the row above, and that is no match.
    QTest::newRow("Chinese look-alike does not match")
        << QList<os::RegistryEntry>{Display({{"IODisplayProductName", "投影仪"}})} << QStringList{};
    // The model is examined only when there is no preferred name. Its keyword puts the product
    // name "TV", lowercased, in the list.
    QTest::newRow("model when there is no preferred name")
        << QList<os::RegistryEntry>{Display(
               {{"IODisplayProductName", "TV"}, {"model", "Chromecast Ultra"}})}
        << QStringList{"tv"};
    // With a preferred name present, the model's keyword is not looked at, so nothing is listed.
    QTest::newRow("model ignored beside a preferred name")
        << QList<os::RegistryEntry>{Display(
               {{"IODisplayUserPreferredName", "Living room"}, {"model", "Chromecast Ultra"}})}
        << QStringList{};
    // A product name that is not a string is ignored: the preferred name still matches, and the
    // reported text is empty.
    QTest::newRow("names that are no strings ignored")
        << QList<os::RegistryEntry>{Display(
               {{"IODisplayProductName", 42}, {"IODisplayUserPreferredName", "Cast Display"}})}
        << QStringList{""};
    // Children are searched recursively: the grandchild and the second child match, while the
    // connection's own name does not.
    QTest::newRow("entries below the connection, at any depth")
        << QList<os::RegistryEntry>{Display(
               {{"IODisplayProductName", "Built-in"}},
               {{"IODisplay",
                 {},
                 {{"IODisplay", {{"IODisplayProductName", "AirPlay Display"}}, {}}}},
                {"IODisplay", {{"IODisplayProductName", "Mirror 2"}}, {}}})}
        << QStringList{"airplay display", "mirror 2"};
    // Displays are visited in service order, and the one without a keyword adds nothing.
    QTest::newRow("each display in order")
        << QList<os::RegistryEntry>{Display({{"IODisplayProductName", "Chromecast"}}),
                                    Display({{"IODisplayProductName", "LG"}}),
                                    Display({{"IODisplayProductName", "Miracast"}})}
        << QStringList{"chromecast", "miracast"};
}

void TestDevices::castDisplays()
{
    QFETCH(QList<os::RegistryEntry>, services);
    QFETCH(QStringList, casts);
    m_machine.SetServices("IODisplayConnect", services);
    anti::MacDeviceNotify notify;
    // A fresh notifier reads the display services when asked, so each data row sees only its own
    // services.
    QCOMPARE(notify.GetCastDevice(), casts);
    m_machine.SetServices("IODisplayConnect", {});
}

// The rows inject a port failure or a registration error code, and give the critical message
// expected and whether later plugs and unplugs reach SigChanged.
void TestDevices::notificationSetUpErrors_data()
{
    QTest::addColumn<bool>("portFails");
    QTest::addColumn<int>("matchedError");
    QTest::addColumn<int>("terminatedError");
    QTest::addColumn<QString>("critical");
    QTest::addColumn<bool>("hearsPlug");
    QTest::addColumn<bool>("hearsUnplug");

    QTest::newRow("all armed") << false << 0 << 0 << "" << true << true;
    QTest::newRow("no port") << true << 0 << 0 << "创建 IOKit 通知端口失败" << false << false;
    // Insertion is registered before removal. When insertion fails, removal is never attempted, so
    // neither kind of event is heard.
    QTest::newRow("insertion refused: removal not tried")
        << false << 7 << 0 << "注册 USB 插入通知失败，错误码： 7" << false << false;
    // When only removal fails, insertion notifications still work, so plugs are heard and unplugs
    // are not.
    QTest::newRow("removal refused")
        << false << 0 << 9 << "注册 USB 移除通知失败，错误码： 9" << true << false;
}

void TestDevices::notificationSetUpErrors()
{
    QFETCH(bool, portFails);
    QFETCH(int, matchedError);
    QFETCH(int, terminatedError);
    QFETCH(QString, critical);
    QFETCH(bool, hearsPlug);
    QFETCH(bool, hearsUnplug);

    m_machine.Plug(Usb(1, 1, "present")); // present at start: not news
    // The failures are injected before the notifier is built, because it registers in its
    // constructor. They are cleared right after so they affect only that setup.
    m_machine.SetPortFails(portFails);
    m_machine.SetNotificationError(os::ServiceEvent::Matched, matchedError);
    m_machine.SetNotificationError(os::ServiceEvent::Terminated, terminatedError);
    // Without an injected failure, the setup is expected to log its success message instead.
    if (!critical.isEmpty()) {
        QTest::ignoreMessage(QtCriticalMsg, critical.toUtf8().constData());
    } else {
        QTest::ignoreMessage(QtInfoMsg, "注册 USB Ok");
    }
    anti::MacDeviceNotify notify;
    m_machine.SetPortFails(false);
    m_machine.SetNotificationError(os::ServiceEvent::Matched, 0);
    m_machine.SetNotificationError(os::ServiceEvent::Terminated, 0);
    // The spy is attached after construction, so it counts only the events made below.
    QSignalSpy changed(&notify, &anti::DeviceNotify::SigChanged);
    QCOMPARE(changed.count(), 0);

    // Each event is heard once, and the notification is armed again for the next one.
    m_machine.Plug(Usb(2, 2, "a"));
    // A second plug right after the first one is heard as well, which shows the notification is
    // armed again after each event.
    m_machine.Plug(Usb(3, 3, "b"));
    QCOMPARE(changed.count(), hearsPlug ? 2 : 0);
    changed.clear();
    // Unplug returns true only for a device that was plugged, so QVERIFY checks that the fake
    // really removed it.
    QVERIFY(m_machine.Unplug(Usb(2, 2, "a")));
    QVERIFY(m_machine.Unplug(Usb(3, 3, "b")));
    QCOMPARE(changed.count(), hearsUnplug ? 2 : 0);

    // Removes the device plugged at the start, so every data row and later test begins with no
    // plugged devices.
    QVERIFY(m_machine.Unplug(Usb(1, 1, "present")));
}

// The manager is a singleton that reads its lists at Init and reads them again at each USB event.
// It emits a signal only when a list differs from the stored one.
void TestDevices::managerDetectsChanges()
{
    m_machine.SetServices("IOUSBDevice", {Usb(0x05ac, 0x12a8, "F2LX", "iPhone")});
    m_machine.SetServices("IODisplayConnect", {Display({{"IODisplayProductName", "AirPlay"}})});
    anti::DeviceNotifyManager* manager = anti::DeviceNotifyManager::Instance();
    QSignalSpy usbChanged(manager, &anti::DeviceNotifyManager::SigUSBChanged);
    QSignalSpy castChanged(manager, &anti::DeviceNotifyManager::SigCastChanged);
    QSignalSpy hdmiChanged(manager, &anti::DeviceNotifyManager::SigHDMIChanged);
    // The spies are attached before Init, so the zero total below shows that the first read is not
    // reported as a change.
    manager->Init();
    QCOMPARE(manager->GetUSB(), (QList<Device>{{"iPhone", "0X05AC", "0X12A8", "F2LX"}}));
    QCOMPARE(manager->GetCastDevice(), QStringList{"airplay"});
    QCOMPARE(manager->GetHDMIDevice(), QStringList{}); // publishing is off
    QCOMPARE(usbChanged.count() + castChanged.count() + hdmiChanged.count(), 0);

    // Displays change, but the lists are read again only at a USB event.
    m_machine.SetServices("IODisplayConnect", {});
    // Cast displays are not watched by themselves: the stored list keeps "airplay" until a USB
    // event makes the manager read again.
    QCOMPARE(manager->GetCastDevice(), QStringList{"airplay"});

    // A keyboard without serial: the lists are read, the USB count is the same.
    m_machine.Plug(Usb(0x046d, 0xc31c, QVariant(), "Keyboard"));
    // The keyboard has no serial and is not listed, so the USB list is unchanged and no USB signal
    // is emitted.
    QCOMPARE(usbChanged.count(), 0);
    QCOMPARE(castChanged.count(), 1);
    // The cast list is read again at the same event and is now empty, and that empty list is what
    // the signal carries.
    QCOMPARE(castChanged.at(0).first().toStringList(), QStringList{});
    QCOMPARE(manager->GetCastDevice(), QStringList{});

    // This device has a serial, so the list grows to two and the USB change is told.
    m_machine.Plug(Usb(0x0781, 0x5581, "4C53", "Ultra"));
    QCOMPARE(usbChanged.count(), 1);
    QCOMPARE(manager->GetUSB().size(), 2);
    QCOMPARE(castChanged.count(), 1); // unchanged lists are not told again

    // One listed device swapped for another in one step: the count stays, nothing is told.
    m_machine.ChangeServices("IOUSBDevice", {Usb(0x05ac, 0x12a8, "F2LX", "iPhone"),
                                             Usb(0x046d, 0xc31c, QVariant(), "Keyboard"),
                                             Usb(0x0951, 0x1666, "KINGSTON", "DataTraveler")});
    // The listed count is still two, with iPhone and DataTraveler replacing iPhone and Ultra. The
    // stored list is not replaced either, so entry 1 is still "Ultra".
    QCOMPARE(usbChanged.count(), 1);
    QCOMPARE(manager->GetUSB().at(1).name, QString("Ultra"));

    // With publishing on, the display monitor's list reaches the HDMI list at the next event.
    os::FakeDisplay builtIn;
    // The display's id is published as its decimal text, as compared below.
    builtIn.id = 69733382;
    m_machine.SetDisplays({builtIn});
    // Switching publishing on does not emit hdmiChanged by itself here. The manager takes up the
    // display list only at the next USB event, the unplug below.
    anti::MonitorDevice::SetNotify(true);
    QCOMPARE(hdmiChanged.count(), 0);
    QVERIFY(m_machine.Unplug(Usb(0x046d, 0xc31c, QVariant(), "Keyboard")));
    QCOMPARE(hdmiChanged.count(), 1);
    QCOMPARE(hdmiChanged.at(0).first().toStringList(), QStringList{"69733382"});
    QCOMPARE(manager->GetHDMIDevice(), QStringList{"69733382"});
    // Publishing is switched off again so it stays off for the next test.
    anti::MonitorDevice::SetNotify(false);
}

// After Release no USB event is reported, and the stored list keeps what it held before Release.
void TestDevices::managerReleaseEndsNotifications()
{
    anti::DeviceNotifyManager* manager = anti::DeviceNotifyManager::Instance();
    QSignalSpy usbChanged(manager, &anti::DeviceNotifyManager::SigUSBChanged);
    const QList<Device> before = manager->GetUSB();
    // Release is expected to log this message, and QTest fails if it does not.
    QTest::ignoreMessage(QtInfoMsg, "MacDeviceNotify Release");
    manager->Release();
    // Plugging a device with a serial would change the list if notifications were still running.
    m_machine.Plug(Usb(0x1234, 0x5678, "NEW"));
    QCOMPARE(usbChanged.count(), 0);
    manager->Start(); // harmless without a notifier
    // The list compared below is still the one from before the first Release, even after Start and
    // a second Release.
    manager->Release();
    QCOMPARE(manager->GetUSB(), before);
}

// Runs the tests with a QCoreApplication, without any GUI.
QTEST_GUILESS_MAIN(TestDevices)

#include "tst_devices.moc"

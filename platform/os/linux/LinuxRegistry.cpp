/*
 * Maps registry-style class queries onto Linux: the platform identity comes from DMI files or the
 * machine id, USB devices from sysfs folders, and display entries from the Qt screens.
 * GetMatchingServices picks PlatformEntry, UsbEntries or DisplayConnectEntries by class name, and
 * each reads under the roots given at construction. CreateNotificationPort opens a libudev monitor
 * filtered to USB devices and passes it to LinuxNotificationPort. That port reads one event each
 * time its socket notifier fires on the event loop and delivers Matched or Terminated entries. The
 * port answers Present from its own copy of the registry.
 */
#include "platform/os/linux/LinuxRegistry.h"

#include <cerrno>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QSocketNotifier>
#include <QtDebug>

#include <libudev.h>

namespace os {

namespace {

const QString kUsbDevice = QStringLiteral("IOUSBDevice");

// Gives the first line of the file, at most 4096 bytes, trimmed. A file that cannot be opened
// gives an empty string, which callers treat as absent.
QString ReadLine(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QString();
    }
    return QString::fromUtf8(file.readLine(4096)).trimmed();
}

// Accepts device folders such as "1-1" or "2-1.4". It rejects root hubs ("usb1"), interfaces (any
// name with a colon, e.g. "1-1:1.0") and hidden entries.
bool IsUsbDeviceName(const QString& name)
{
    return !name.startsWith(QLatin1String("usb")) && !name.contains(QLatin1Char(':')) &&
           !name.startsWith(QLatin1Char('.'));
}

// Delivers the kernel's (or udevd's) USB device events to the port's notifications.
class LinuxNotificationPort final : public BasicNotificationPort
{
public:
    // Takes over both libudev references, which the destructor releases. The notifier watches the
    // monitor's descriptor on the creating thread's event loop.
    LinuxNotificationPort(const LinuxRegistry& registry, udev* context, udev_monitor* monitor)
        : m_registry(registry), m_udev(context), m_monitor(monitor),
          m_notifier(udev_monitor_get_fd(monitor), QSocketNotifier::Read)
    {
        QObject::connect(&m_notifier, &QSocketNotifier::activated, [this] { Receive(); });
    }

    ~LinuxNotificationPort() override
    {
        // Disabled before the monitor it watches is released; the notifier member itself is
        // destroyed only after this body.
        m_notifier.setEnabled(false);
        udev_monitor_unref(m_monitor);
        udev_unref(m_udev);
    }

protected:
    QList<RegistryEntry> Present(const QString& className) override
    {
        return m_registry.MatchingServices(className);
    }

private:
    void Receive()
    {
        // Reads one device per activation. A null result means nothing was ready, and there is
        // nothing to release.
        udev_device* device = udev_monitor_receive_device(m_monitor);
        if (!device) {
            return;
        }
        const QString action = QString::fromUtf8(udev_device_get_action(device));
        const QString name = QString::fromUtf8(udev_device_get_sysname(device));
        // Uses the same name rule as the sysfs listing, so hot-plug events and GetMatchingServices
        // agree on what counts as a device.
        if (IsUsbDeviceName(name)) {
            if (action == QLatin1String("add")) {
                RegistryEntry entry =
                    UsbEntryFromSysfs(QString::fromUtf8(udev_device_get_syspath(device)));
                // An added folder without parseable idVendor and idProduct yields no className and
                // is not delivered.
                if (!entry.className.isEmpty()) {
                    Deliver(ServiceEvent::Matched, entry);
                }
            } else if (action == QLatin1String("remove")) {
                // The folder is gone; the event's PRODUCT ("5ac/12a8/100") still names it.
                RegistryEntry entry;
                entry.className = kUsbDevice;
                const QStringList product =
                    QString::fromUtf8(udev_device_get_property_value(device, "PRODUCT"))
                        .split(QLatin1Char('/'));
                // "5ac/12a8/100" gives idVendor 0x5ac = 1452 and idProduct 0x12a8 = 4776. With
                // fewer than two parts, the Terminated entry still goes out, carrying only its
                // className.
                if (product.size() >= 2) {
                    entry.properties.insert(QStringLiteral("idVendor"),
                                            product.at(0).toInt(nullptr, 16));
                    entry.properties.insert(QStringLiteral("idProduct"),
                                            product.at(1).toInt(nullptr, 16));
                }
                Deliver(ServiceEvent::Terminated, entry);
            }
        }
        // Reached on every path after a device was received, so each received device is released
        // once.
        udev_device_unref(device);
    }

    const LinuxRegistry m_registry; // a copy: the port may outlive the registry it came from
    udev* m_udev;
    udev_monitor* m_monitor;
    QSocketNotifier m_notifier;
};

} // namespace

// Both ids are parsed as hex ("05ac" gives 1452), and the entry stays without className unless
// both parse. Each text property is added only when its file exists.
RegistryEntry UsbEntryFromSysfs(const QString& deviceDir)
{
    RegistryEntry entry;
    const QString dir = deviceDir + QLatin1Char('/');
    bool vendorOk = false;
    bool productOk = false;
    const int vendor = ReadLine(dir + QStringLiteral("idVendor")).toInt(&vendorOk, 16);
    const int product = ReadLine(dir + QStringLiteral("idProduct")).toInt(&productOk, 16);
    if (!vendorOk || !productOk) {
        return entry;
    }
    entry.className = kUsbDevice;
    entry.properties.insert(QStringLiteral("idVendor"), vendor);
    entry.properties.insert(QStringLiteral("idProduct"), product);
    const auto text = [&](const char* file, const char* key) {
        if (QFileInfo::exists(dir + QLatin1String(file))) {
            entry.properties.insert(QLatin1String(key), ReadLine(dir + QLatin1String(file)));
        }
    };
    text("serial", "USB Serial Number");
    text("product", "USB Product Name");
    text("manufacturer", "USB Vendor Name");
    return entry;
}

LinuxRegistry::LinuxRegistry(const QString& sysRoot, const QString& etcRoot)
    : m_sysRoot(sysRoot), m_etcRoot(etcRoot)
{
}

int LinuxRegistry::GetMatchingServices(const QString& className,
                                       QList<RegistryEntry>* services) const
{
    // The list is cleared before dispatch, so an unknown class yields an empty list and 0.
    if (!services) {
        return EINVAL;
    }
    services->clear();
    if (className == QLatin1String("IOPlatformExpertDevice")) {
        services->append(PlatformEntry());
    } else if (className == kUsbDevice) {
        // The caller gets UsbEntries' error code; on EACCES the list stays empty.
        return UsbEntries(services);
    } else if (className == QLatin1String("IODisplayConnect")) {
        *services = DisplayConnectEntries();
    }
    return 0;
}

std::unique_ptr<NotificationPort> LinuxRegistry::CreateNotificationPort()
{
    udev* context = udev_new();
    if (!context) {
        qWarning() << "[os] udev_new failed";
        return nullptr;
    }
    // Without udevd (containers, micro VMs) nothing re-broadcasts, so listen to the kernel.
    const char* source = QFileInfo::exists(QStringLiteral("/run/udev/control")) ? "udev" : "kernel";
    udev_monitor* monitor = udev_monitor_new_from_netlink(context, source);
    if (!monitor) {
        qWarning() << "[os] udev monitor failed, source:" << source;
        udev_unref(context);
        return nullptr;
    }
    // Only whole devices are passed, not their interfaces.
    udev_monitor_filter_add_match_subsystem_devtype(monitor, "usb", "usb_device");
    const int rc = udev_monitor_enable_receiving(monitor);
    // On each failure, everything created so far is released before returning null.
    if (rc < 0) {
        qWarning() << "[os] udev monitor refused to receive, error:" << rc;
        udev_monitor_unref(monitor);
        udev_unref(context);
        return nullptr;
    }
    return std::make_unique<LinuxNotificationPort>(*this, context, monitor);
}

RegistryEntry LinuxRegistry::PlatformEntry() const
{
    RegistryEntry entry;
    entry.className = QStringLiteral("IOPlatformExpertDevice");
    const QString dmi = m_sysRoot + QStringLiteral("/class/dmi/id/");
    // The machine id is used only when product_uuid reads empty, e.g. when it is unreadable
    // without root.
    QString uuid = ReadLine(dmi + QStringLiteral("product_uuid"));
    if (uuid.isEmpty()) {
        uuid = ReadLine(m_etcRoot + QStringLiteral("/machine-id"));
    }
    if (!uuid.isEmpty()) {
        entry.properties.insert(QStringLiteral("IOPlatformUUID"), uuid);
    }
    const QString vendor = ReadLine(dmi + QStringLiteral("sys_vendor"));
    if (!vendor.isEmpty()) {
        entry.properties.insert(QStringLiteral("manufacturer"), vendor);
    }
    const QString model = ReadLine(dmi + QStringLiteral("product_name"));
    if (!model.isEmpty()) {
        entry.properties.insert(QStringLiteral("model"), model);
    }
    return entry;
}

int LinuxRegistry::UsbEntries(QList<RegistryEntry>* services) const
{
    const QDir devices(m_sysRoot + QStringLiteral("/bus/usb/devices"));
    // A missing bus folder is no error: 0 with an empty list, while an unreadable one gives
    // EACCES.
    if (!devices.exists()) {
        return 0; // no USB bus at all, as on this kind of virtual machine
    }
    if (!devices.isReadable()) {
        return EACCES;
    }
    const QStringList names =
        devices.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QString& name : names) {
        if (!IsUsbDeviceName(name)) {
            continue;
        }
        RegistryEntry entry = UsbEntryFromSysfs(devices.filePath(name));
        if (!entry.className.isEmpty()) {
            services->append(entry);
        }
    }
    return 0;
}

QList<RegistryEntry> LinuxRegistry::DisplayConnectEntries()
{
    QList<RegistryEntry> entries;
    // Without a QGuiApplication, e.g. in a console process, there are no screens to ask, so the
    // list is empty.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        return entries;
    }
    for (const QScreen* screen : QGuiApplication::screens()) {
        RegistryEntry entry;
        entry.className = QStringLiteral("IODisplayConnect");
        const QString model = screen->model().trimmed();
        // The outer trim drops the joining space when either part is empty: manufacturer "" and
        // model "M27" give "M27".
        const QString preferred =
            (screen->manufacturer().trimmed() + QLatin1Char(' ') + model).trimmed();
        if (!model.isEmpty()) {
            entry.properties.insert(QStringLiteral("IODisplayProductName"), model);
        }
        if (!preferred.isEmpty()) {
            entry.properties.insert(QStringLiteral("IODisplayUserPreferredName"), preferred);
        }
        // Every screen gets an entry, even one with neither name.
        entries.append(entry);
    }
    return entries;
}

} // namespace os

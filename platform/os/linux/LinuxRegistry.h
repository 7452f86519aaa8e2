#pragma once

#include "platform/os/Registry.h"

namespace os {

// Implementation notes:
// - "IOPlatformExpertDevice": the DMI tables the kernel exports under <sys>/class/dmi/id
//   (sys_vendor as "manufacturer", product_name as "model"; product_uuid is readable by
//   root only); without a UUID the machine id in <etc>/machine-id stands in for it.
// - "IOUSBDevice": the devices under <sys>/bus/usb/devices (idVendor and idProduct as
//   numbers, serial, product and manufacturer as texts); root hubs ("usbN") and interfaces
//   ("1-1:1.0") are not devices of their own. Hot-plug comes from libudev's monitor, read
//   on the event loop of the thread that creates the port.
// - "IODisplayConnect": the screens of the running Qt application; product and preferred
//   names come from the monitor's EDID where Qt found one.
// Other classes list nothing.
class LinuxRegistry final : public Registry
{
public:
    // The roots default to the real /sys and /etc; tests point them at folders they built.
    explicit LinuxRegistry(const QString& sysRoot = QStringLiteral("/sys"),
                           const QString& etcRoot = QStringLiteral("/etc"));

    int GetMatchingServices(const QString& className,
                            QList<RegistryEntry>* services) const override;
    std::unique_ptr<NotificationPort> CreateNotificationPort() override;

private:
    RegistryEntry PlatformEntry() const;
    int UsbEntries(QList<RegistryEntry>* services) const;
    static QList<RegistryEntry> DisplayConnectEntries();

    QString m_sysRoot;
    QString m_etcRoot;
};

// A USB device entry from its sysfs folder; no className when it is not a device.
RegistryEntry UsbEntryFromSysfs(const QString& deviceDir);

} // namespace os

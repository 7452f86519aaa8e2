#pragma once

#include <QVariant>

#include "anti/DeviceNotify.h"
#include "platform/os/Registry.h"

namespace anti {

// The notifier on the OS layer's registry: USB devices and their notifications, display
// connections, and the display monitor's list.
class MacDeviceNotify final : public DeviceNotify
{
    Q_OBJECT

public:
    explicit MacDeviceNotify(QObject* parent = nullptr);
    ~MacDeviceNotify() override;

    QList<Device> GetUSB() override;
    QStringList GetCastDevice() override;
    QStringList GetHDMIDevice() override;
    void Start() override;

    void Init();
    void Release();

private:
    friend void UsbDeviceCallback(void* refcon, quint32 iterator);

    struct Private;
    Private* d;
};

// The registry's notification callback: drains the iterator (which arms the notification
// again) and tells the notifier in `refcon`, if any.
void UsbDeviceCallback(void* refcon, quint32 iterator);

// A property of the entry as text: strings trimmed, numbers as hexadecimal text, anything
// else (or nothing) empty.
QString getRegistryProperty(const os::RegistryEntry* entry, const QString& key);
// A string value, trimmed; empty for anything else.
QString cfStringToQString(const QVariant& value);
// A number read as 16 bits, as "0X05AC"; empty when it is no number or does not fit.
QString cfNumberToHexString(const QVariant& value);

} // namespace anti

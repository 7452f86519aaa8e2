#pragma once

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QStringList>

#include "util/Singleton.h"

namespace anti {

// Keeps the USB, cast-display and HDMI lists and says when they change. Main thread.
class DeviceNotifyManager final : public QObject, public util::Singleton<DeviceNotifyManager>
{
    Q_OBJECT

public:
    // One USB device that names itself with vendor, product and serial number.
    struct Device
    {
        QString name; // product name
        QString vid;  // "0X05AC"
        QString pid;
        QString sn; // serial number

        bool operator==(const Device& other) const
        {
            return name == other.name && vid == other.vid && pid == other.pid && sn == other.sn;
        }
    };

    // Takes the first snapshot of the three lists, without telling anyone; once, at start-up.
    void Init();
    // Starts the display tracking once the permissions allow it.
    void Start();
    // Ends the USB notifications; the lists stay readable.
    void Release();

    QList<Device> GetUSB() const;
    QStringList GetCastDevice() const;
    QStringList GetHDMIDevice() const;

signals:
    void SigUSBChanged();
    void SigCastChanged(QStringList casts);
    void SigHDMIChanged(QStringList hdmis);

private slots:
    void OnChanged();

private:
    friend class util::Singleton<DeviceNotifyManager>;
    DeviceNotifyManager();
    ~DeviceNotifyManager() override;

    struct Impl;
    Impl* m_impl;
};

} // namespace anti

Q_DECLARE_METATYPE(anti::DeviceNotifyManager::Device)

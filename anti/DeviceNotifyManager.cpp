/*
 * Owns one platform notifier and caches the USB, cast-display and HDMI lists it reports. Init
 * snapshots all three and subscribes to the notifier's change signal. On each change, OnChanged
 * re-reads the lists and emits a per-list signal only for a list that differs. Release deletes the
 * notifier, after which Start and OnChanged do nothing while the getters keep returning the last
 * snapshot.
 */
#include "anti/DeviceNotifyManager.h"

#include <QtDebug>

#include "anti/MacDeviceNotify.h"

namespace anti {

struct DeviceNotifyManager::Impl
{
    DeviceNotify* notify = nullptr;
    QList<Device> usbDevices;
    QStringList hdmiDevices;
    QStringList castDevices;
};

DeviceNotifyManager::DeviceNotifyManager() : m_impl(new Impl)
{
    // Registering the device type and its list lets them travel through queued signal connections.
    qRegisterMetaType<Device>("Device");
    qRegisterMetaType<QList<Device>>("QList<Device>");
    m_impl->notify = new MacDeviceNotify;
}

DeviceNotifyManager::~DeviceNotifyManager()
{
    // Deleting a notifier already nulled by Release does nothing.
    delete m_impl->notify;
    delete m_impl;
    qInfo() << "DeviceNotifyManager delete";
}

void DeviceNotifyManager::Init()
{
    if (!m_impl->notify) {
        return;
    }
    connect(m_impl->notify, &DeviceNotify::SigChanged, this, &DeviceNotifyManager::OnChanged);
    m_impl->usbDevices = m_impl->notify->GetUSB();
    m_impl->castDevices = m_impl->notify->GetCastDevice();
    m_impl->hdmiDevices = m_impl->notify->GetHDMIDevice();
}

void DeviceNotifyManager::Start()
{
    if (m_impl->notify) {
        m_impl->notify->Start();
    }
}

void DeviceNotifyManager::Release()
{
    delete m_impl->notify;
    m_impl->notify = nullptr;
}

QList<DeviceNotifyManager::Device> DeviceNotifyManager::GetUSB() const
{
    return m_impl->usbDevices;
}

QStringList DeviceNotifyManager::GetCastDevice() const
{
    return m_impl->castDevices;
}

QStringList DeviceNotifyManager::GetHDMIDevice() const
{
    return m_impl->hdmiDevices;
}

void DeviceNotifyManager::OnChanged()
{
    if (!m_impl->notify) {
        return;
    }
    const QStringList casts = m_impl->notify->GetCastDevice();
    // Lists are compared whole, so a change in order alone also emits.
    if (casts != m_impl->castDevices) {
        m_impl->castDevices = casts;
        emit SigCastChanged(casts);
    }
    const QStringList hdmis = m_impl->notify->GetHDMIDevice();
    if (hdmis != m_impl->hdmiDevices) {
        m_impl->hdmiDevices = hdmis;
        emit SigHDMIChanged(hdmis);
    }
    // Only the count is compared: one device swapped for another between two
    // notifications goes unnoticed.
    const QList<Device> usb = m_impl->notify->GetUSB();
    if (usb.size() != m_impl->usbDevices.size()) {
        m_impl->usbDevices = usb;
        emit SigUSBChanged();
    }
}

} // namespace anti

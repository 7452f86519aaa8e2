/*
 * Implements the notifier on the OS registry layer. USB devices are enumerated by service class,
 * and matched and terminated notifications for that class call UsbDeviceCallback, which emits
 * SigChanged. Cast displays come from a keyword search over display-connection names and their
 * descendants. The HDMI list is whatever HdmiManager last emitted once tracking has started. The
 * constructor runs Init, which calls Start and then registers the notifications; the destructor
 * runs Release, which frees the iterators and the port.
 */
#include "anti/MacDeviceNotify.h"

#include <memory>

#include <QtDebug>

#include "anti/HdmiManager.h"
#include "anti/MonitorDevice.h"
#include "permission/MacPermission.h"

namespace anti {

namespace {

const QString kUsbDevice = QStringLiteral("IOUSBDevice");

// The property if it is a string, in lower case; empty otherwise.
QString LowerString(const os::RegistryEntry& entry, const QString& key)
{
    // A missing or non-string property reads as empty, and an empty name contains none of the
    // keywords.
    const QVariant value = entry.properties.value(key);
    return value.type() == QVariant::String ? value.toString().toLower() : QString();
}

// Walks depth-first over every descendant, testing only each child's product name; a name holding
// two keywords is appended twice.
void WalkChildren(const os::RegistryEntry& entry, const QStringList& keywords, QStringList& result)
{
    for (const os::RegistryEntry& child : entry.children) {
        const QString childName = LowerString(child, QStringLiteral("IODisplayProductName"));
        for (const QString& keyword : keywords) {
            if (childName.contains(keyword)) {
                result.append(childName);
                qDebug().noquote() << "Find Cast Screen2:" << childName;
            }
        }
        WalkChildren(child, keywords, result);
    }
}

} // namespace

// The iterators stay 0 until registered, which Release relies on; tracking keeps Start's one-time
// setup from running again.
struct MacDeviceNotify::Private
{
    QStringList hdmiDevices;
    std::unique_ptr<os::NotificationPort> notifyPort;
    quint32 addedIterator = 0;
    quint32 removedIterator = 0;
    bool tracking = false;
};

void UsbDeviceCallback(void* refcon, quint32 iterator)
{
    // Draining re-arms the notification; with a null refcon the callback only drains.
    os::DrainIterator(iterator);
    if (refcon) {
        emit static_cast<MacDeviceNotify*>(refcon)->SigChanged();
    }
}

QString cfStringToQString(const QVariant& value)
{
    if (value.type() != QVariant::String) {
        return QString();
    }
    return value.toString().trimmed();
}

QString cfNumberToHexString(const QVariant& value)
{
    qlonglong number = 0;
    switch (static_cast<QMetaType::Type>(value.type())) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        number = value.toLongLong();
        break;
    case QMetaType::Double:
        // A double with a fraction, e.g. 1.5, is no identifier, while 1452.0 reads as 1452.
        if (value.toDouble() != static_cast<double>(value.toLongLong())) {
            return QString();
        }
        number = value.toLongLong();
        break;
    default:
        return QString();
    }
    // A 16-bit read of a larger number fails rather than giving a wrong identifier.
    if (number < -32768 || number > 0xffff ||
        (value.type() == QVariant::ULongLong && value.toULongLong() > 0xffffu)) {
        return QString();
    }
    // Negative values in range wrap into 16 bits, e.g. -1 becomes 0xffff.
    const quint16 bits = static_cast<quint16>(number);
    // The value is padded to four hex digits and upper-cased whole, so 0x5ac becomes "0X05AC" with
    // a capital X.
    return QStringLiteral("0x%1").arg(bits, 4, 16, QLatin1Char('0')).toUpper();
}

QString getRegistryProperty(const os::RegistryEntry* entry, const QString& key)
{
    // A null entry, an empty key or an absent property gives empty text, the same as an unreadable
    // value.
    if (!entry || key.isEmpty() || !entry->properties.contains(key)) {
        return QString();
    }
    const QVariant value = entry->properties.value(key);
    // Strings stay text, trimmed, rather than going through the number path, so a textual serial
    // number is kept as written.
    if (value.type() == QVariant::String) {
        return cfStringToQString(value);
    }
    return cfNumberToHexString(value);
}

MacDeviceNotify::MacDeviceNotify(QObject* parent) : DeviceNotify(parent), d(new Private)
{
    // Construction alone registers the USB notifications and may start display tracking.
    Init();
}

MacDeviceNotify::~MacDeviceNotify()
{
    Release();
    delete d;
}

void MacDeviceNotify::Init()
{
    qInfo() << "MacDeviceNotify Init";
    // Start runs first, so display tracking may begin even when the notification port below cannot
    // be created.
    Start();

    // The port's notifications arrive on this thread's event loop, the main one.
    d->notifyPort = os::Registry::Instance()->CreateNotificationPort();
    // Without a port no USB notification arrives, yet GetUSB still enumerates on demand.
    if (!d->notifyPort) {
        qCritical() << "创建 IOKit 通知端口失败";
    } else if (const int added = d->notifyPort->AddMatchingNotification(
                   os::ServiceEvent::Matched, kUsbDevice, UsbDeviceCallback, this,
                   &d->addedIterator)) {
        qCritical() << "注册 USB 插入通知失败，错误码：" << added;
    } else {
        // Draining arms the notification; devices present now are not news.
        os::DrainIterator(d->addedIterator);
        // The removal notification is registered only after the insertion one has succeeded.
        if (const int removed = d->notifyPort->AddMatchingNotification(
                os::ServiceEvent::Terminated, kUsbDevice, UsbDeviceCallback, this,
                &d->removedIterator)) {
            qCritical() << "注册 USB 移除通知失败，错误码：" << removed;
        } else {
            os::DrainIterator(d->removedIterator);
            qInfo() << "注册 USB Ok";
        }
    }
    qInfo() << "MacDeviceNotify Init End";
}

void MacDeviceNotify::Start()
{
    // Both checks must report Authorized; otherwise nothing is set up, and a later Start call can
    // try again.
    if (CheckPermissionWithPrompt(AllFiles, false) == Authorized &&
        CheckPermissionWithPrompt(Accessibility, false) == Authorized) {
        qInfo() << "MacDeviceNotify::Start device Have Permission";
        // Tracking and the handler are set up once per notifier: a second set would only
        // deliver the same lists again.
        if (!d->tracking) {
            d->tracking = true;
            MonitorDevice::Init();
            // Each list that HdmiManager emits replaces the cached HDMI list that GetHDMIDevice
            // returns.
            connect(HdmiManager::Instance(), &HdmiManager::SigChanged, this,
                    [this](const QStringList& devices) { d->hdmiDevices = devices; });
        }
    }
    qInfo() << "MacDeviceNotify::Start End";
}

void MacDeviceNotify::Release()
{
    qInfo() << "MacDeviceNotify Release";
    // Iterators are released only when registered and are then zeroed, so a second Release, such
    // as the destructor's, does nothing more.
    if (d->notifyPort) {
        if (d->addedIterator) {
            d->notifyPort->Release(d->addedIterator);
            d->addedIterator = 0;
        }
        if (d->removedIterator) {
            d->notifyPort->Release(d->removedIterator);
            d->removedIterator = 0;
        }
    }
    d->notifyPort.reset();
}

QList<MacDeviceNotify::Device> MacDeviceNotify::GetUSB()
{
    QList<os::RegistryEntry> services;
    // An enumeration error yields an empty list, which the manager, comparing only counts, can
    // take as a change.
    const int error = os::Registry::Instance()->GetMatchingServices(kUsbDevice, &services);
    if (error != 0) {
        qCritical() << "枚举 USB 设备失败，错误码：" << error;
        return {};
    }
    QList<Device> devices;
    for (const os::RegistryEntry& service : qAsConst(services)) {
        Device device;
        device.vid = getRegistryProperty(&service, QStringLiteral("idVendor"));
        device.pid = getRegistryProperty(&service, QStringLiteral("idProduct"));
        device.sn = getRegistryProperty(&service, QStringLiteral("USB Serial Number"));
        device.name = getRegistryProperty(&service, QStringLiteral("USB Product Name"));
        // Devices without a serial number (keyboards, mice) are not listed.
        if (!device.vid.isEmpty() && !device.pid.isEmpty() && !device.sn.isEmpty()) {
            devices.append(device);
            qInfo().noquote() << "info:"
                              << device.vid + QLatin1Char(',') + device.pid + QLatin1Char(',') +
                                     device.sn;
        }
    }
    return devices;
}

QStringList MacDeviceNotify::GetCastDevice()
{
    static const QStringList castDeviceKeywords{
        QStringLiteral("miracast"),   QStringLiteral("wireless display"), QStringLiteral("airplay"),
        QStringLiteral("chromecast"), QStringLiteral("cast display"),     QStringLiteral("mirror"),
        QStringLiteral("投屏"),
    };
    QList<os::RegistryEntry> services;
    if (os::Registry::Instance()->GetMatchingServices(QStringLiteral("IODisplayConnect"),
                                                      &services) != 0) {
        return {};
    }
    QStringList result;
    for (const os::RegistryEntry& service : qAsConst(services)) {
        const QString productName = LowerString(service, QStringLiteral("IODisplayProductName"));
        // The user-preferred name falls back to "model". A match on either name appends the
        // product name, which may be empty when only the other name matched.
        QString userName = LowerString(service, QStringLiteral("IODisplayUserPreferredName"));
        if (userName.isEmpty()) {
            userName = LowerString(service, QStringLiteral("model"));
        }
        // No stop after a match: a display whose names hold two keywords is listed twice.
        for (const QString& keyword : castDeviceKeywords) {
            if (userName.contains(keyword) || productName.contains(keyword)) {
                result.append(productName);
                qDebug().noquote() << "Find Cast Screen1:" << userName;
            }
        }
        // Descendants are searched too, and they append their own product names.
        WalkChildren(service, castDeviceKeywords, result);
    }
    return result;
}

QStringList MacDeviceNotify::GetHDMIDevice()
{
    // The list stays empty until tracking has started and HdmiManager has emitted.
    return d->hdmiDevices;
}

} // namespace anti

#pragma once

#include <QObject>

#include "anti/DeviceNotifyManager.h"

namespace anti {

// Watches the attached hardware and says when it may have changed.
class DeviceNotify : public QObject
{
    Q_OBJECT

public:
    using Device = DeviceNotifyManager::Device;

    explicit DeviceNotify(QObject* parent = nullptr) : QObject(parent) {}

    virtual QList<Device> GetUSB() = 0;
    virtual QStringList GetCastDevice() = 0;
    virtual QStringList GetHDMIDevice() = 0;
    virtual void Start() {}

signals:
    void SigChanged();
};

} // namespace anti

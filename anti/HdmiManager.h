#pragma once

#include <QObject>
#include <QStringList>

#include "util/Singleton.h"

namespace anti {

// Collects the online displays of one update and hands them on. Main thread.
class HdmiManager final : public QObject, public util::Singleton<HdmiManager>
{
    Q_OBJECT

public:
    void Append(const QString& device);
    // Emits the collected list and starts a new one.
    void Notify();

signals:
    void SigChanged(QStringList devices);

private:
    friend class util::Singleton<HdmiManager>;
    HdmiManager() = default;

    QStringList devices;
};

} // namespace anti

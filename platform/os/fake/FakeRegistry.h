#pragma once

#include <cerrno>

#include <QMap>

#include "platform/os/Registry.h"

namespace os {

// An in-memory registry that tests fill with the services they need (no notifications;
// fake/FakeMachine.h is the whole programmable machine).
class FakeRegistry final : public Registry
{
public:
    void SetServices(const QString& className, const QList<RegistryEntry>& entries)
    {
        m_services.insert(className, entries);
    }

    int GetMatchingServices(const QString& className, QList<RegistryEntry>* services) const override
    {
        if (!services) {
            return EINVAL;
        }
        *services = m_services.value(className);
        return 0;
    }

    std::unique_ptr<NotificationPort> CreateNotificationPort() override { return nullptr; }

private:
    QMap<QString, QList<RegistryEntry>> m_services;
};

} // namespace os

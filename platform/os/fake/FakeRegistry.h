#pragma once

#include <QMap>

#include "platform/os/Registry.h"

namespace os {

// An in-memory registry that tests fill with the services they need.
class FakeRegistry final : public Registry
{
public:
    void SetServices(const QString& className, const QList<RegistryEntry>& entries)
    {
        m_services.insert(className, entries);
    }

    QList<RegistryEntry> MatchingServices(const QString& className) const override
    {
        return m_services.value(className);
    }

private:
    QMap<QString, QList<RegistryEntry>> m_services;
};

} // namespace os

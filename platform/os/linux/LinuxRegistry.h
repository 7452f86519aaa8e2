#pragma once

#include "platform/os/Registry.h"

namespace os {

// Implementation notes: the platform entry ("IOPlatformExpertDevice") comes from the DMI
// tables the kernel exports under <sys>/class/dmi/id (product_uuid is readable by root
// only); without them the machine id in <etc>/machine-id stands in for the hardware UUID.
// Other classes have no source yet and list nothing.
class LinuxRegistry final : public Registry
{
public:
    // The roots default to the real /sys and /etc; tests point them at folders they built.
    explicit LinuxRegistry(const QString& sysRoot = QStringLiteral("/sys"),
                           const QString& etcRoot = QStringLiteral("/etc"));

    QList<RegistryEntry> MatchingServices(const QString& className) const override;

private:
    RegistryEntry PlatformEntry() const;

    QString m_sysRoot;
    QString m_etcRoot;
};

} // namespace os

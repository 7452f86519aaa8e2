#include "platform/os/linux/LinuxRegistry.h"

#include <QFile>

namespace os {

namespace {

QString ReadLine(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QString();
    }
    return QString::fromUtf8(file.readLine(4096)).trimmed();
}

} // namespace

LinuxRegistry::LinuxRegistry(const QString& sysRoot, const QString& etcRoot)
    : m_sysRoot(sysRoot), m_etcRoot(etcRoot)
{
}

QList<RegistryEntry> LinuxRegistry::MatchingServices(const QString& className) const
{
    if (className == QLatin1String("IOPlatformExpertDevice")) {
        return {PlatformEntry()};
    }
    return {};
}

RegistryEntry LinuxRegistry::PlatformEntry() const
{
    RegistryEntry entry;
    entry.className = QStringLiteral("IOPlatformExpertDevice");
    const QString dmi = m_sysRoot + QStringLiteral("/class/dmi/id/");
    QString uuid = ReadLine(dmi + QStringLiteral("product_uuid"));
    if (uuid.isEmpty()) {
        uuid = ReadLine(m_etcRoot + QStringLiteral("/machine-id"));
    }
    if (!uuid.isEmpty()) {
        entry.properties.insert(QStringLiteral("IOPlatformUUID"), uuid);
    }
    return entry;
}

} // namespace os

#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

namespace os {

// One I/O registry service: its class, its properties and the entries below it.
struct RegistryEntry
{
    QString className;
    QVariantMap properties;
    QList<RegistryEntry> children;
};

// The machine's I/O registry, queried by service class. The backend is chosen when the
// program is built; tests may put another in its place.
class Registry
{
public:
    virtual ~Registry() = default;

    // Every service of that class, in the order the system lists them; empty when none.
    virtual QList<RegistryEntry> MatchingServices(const QString& className) const = 0;

    // The registry in use: the one set last, else the build's own backend.
    static const Registry* Instance();
    // Replaces the registry in use (not owned); null restores the build's backend.
    static void SetInstance(const Registry* registry);
};

} // namespace os

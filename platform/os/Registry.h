#pragma once

#include <memory>

#include <QList>
#include <QMap>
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

bool operator==(const RegistryEntry& a, const RegistryEntry& b);
inline bool operator!=(const RegistryEntry& a, const RegistryEntry& b)
{
    return !(a == b);
}

enum class ServiceEvent
{
    Matched,    // a service of the class appeared
    Terminated, // a service of the class went away
};

// Called on the thread that owns the port with the iterator that holds the new entries.
using ServiceCallback = void (*)(void* refcon, quint32 iterator);

// Takes every entry out of a notification's iterator, whichever port it belongs to, and arms
// the notification again; empty for an unknown iterator. Main thread.
QList<RegistryEntry> DrainIterator(quint32 iterator);

// Delivers service notifications on the event loop of the thread that created it.
// An armed notification calls its callback once; it is armed again only when its iterator
// has been drained, so a client that never drains hears nothing more.
class NotificationPort
{
public:
    virtual ~NotificationPort() = default;

    // Arms a notification for services of that class and stores its iterator (never 0).
    // For Matched the iterator starts with the services present now. Returns 0 or an
    // error code.
    virtual int AddMatchingNotification(ServiceEvent event, const QString& className,
                                        ServiceCallback callback, void* refcon,
                                        quint32* iterator) = 0;
    // Takes every entry out of the iterator and arms its notification again.
    virtual QList<RegistryEntry> Drain(quint32 iterator) = 0;
    // Ends the notification; unknown iterators are ignored.
    virtual void Release(quint32 iterator) = 0;
};

// The queueing and arming that every backend's port shares; a backend reports what it
// sees through Deliver and lists what is present through Present.
class BasicNotificationPort : public NotificationPort
{
public:
    ~BasicNotificationPort() override;

    int AddMatchingNotification(ServiceEvent event, const QString& className,
                                ServiceCallback callback, void* refcon, quint32* iterator) override;
    QList<RegistryEntry> Drain(quint32 iterator) override;
    void Release(quint32 iterator) override;

    void Deliver(ServiceEvent event, const RegistryEntry& entry);

protected:
    virtual QList<RegistryEntry> Present(const QString& className) = 0;

private:
    struct Notification
    {
        ServiceEvent event;
        QString className;
        ServiceCallback callback;
        void* refcon;
        bool armed;
        QList<RegistryEntry> pending;
    };
    QMap<quint32, Notification> m_notifications;
};

// The machine's I/O registry, queried by service class. The backend is chosen when the
// program is built; tests may put another in its place.
class Registry
{
public:
    virtual ~Registry() = default;

    // Every service of that class, in the order the system lists them; returns 0 or an
    // error code (no services is not an error).
    virtual int GetMatchingServices(const QString& className,
                                    QList<RegistryEntry>* services) const = 0;
    // A port for service notifications, or null when the system refuses one.
    virtual std::unique_ptr<NotificationPort> CreateNotificationPort() = 0;

    // The services of that class; empty when none or on error.
    QList<RegistryEntry> MatchingServices(const QString& className) const;

    // The registry in use: the one set last, else the build's own backend.
    static Registry* Instance();
    // Replaces the registry in use (not owned); null restores the build's backend.
    static void SetInstance(Registry* registry);
};

} // namespace os

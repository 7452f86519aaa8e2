/*
 * Chooses which implementation answers for each OS facility, and holds the queueing that
 * notification ports share. Each facility's Instance returns the pointer last stored by
 * SetInstance or UseBackend, and falls back to the build's DefaultBackend while that pointer is
 * null. BasicNotificationPort keeps its notifications by iterator id, and a process-wide table
 * maps each id to its port so DrainIterator can reach it. A notification collects entries through
 * Deliver, calls back once when armed, and is armed again by Drain.
 */
#include "platform/os/Registry.h"

#include <atomic>
#include <cerrno>
#include <utility>

#include <QHash>

#include "platform/os/Backend.h"
#include "platform/os/Displays.h"
#include "platform/os/Privacy.h"
#include "platform/os/System.h"
#include "platform/os/Windows.h"

namespace os {

namespace {

std::atomic<Registry*> s_registry{nullptr};
std::atomic<WindowServer*> s_windows{nullptr};
std::atomic<Displays*> s_displays{nullptr};
std::atomic<Privacy*> s_privacy{nullptr};
std::atomic<System*> s_system{nullptr};

// Iterators are unique across ports, as the system's iterator objects are.
QHash<quint32, BasicNotificationPort*> s_iteratorOwners;
// Ids start at 1 and grow by one per notification across all ports, so none is 0 and none repeats
// until the counter wraps.
quint32 s_nextIterator = 1;

// Returns the explicitly set facility, else the same member of DefaultBackend(); after
// SetInstance(nullptr), for example, the build's own backend answers again.
template <typename T> T* Pick(const std::atomic<T*>& chosen, T* Backend::*member)
{
    T* facility = chosen.load();
    return facility ? facility : DefaultBackend().*member;
}

} // namespace

bool operator==(const RegistryEntry& a, const RegistryEntry& b)
{
    return a.className == b.className && a.properties == b.properties && a.children == b.children;
}

QList<RegistryEntry> Registry::MatchingServices(const QString& className) const
{
    QList<RegistryEntry> services;
    // Any nonzero code comes back as an empty list, so callers cannot tell an error from no
    // services.
    if (GetMatchingServices(className, &services) != 0) {
        return {};
    }
    return services;
}

Registry* Registry::Instance()
{
    return Pick(s_registry, &Backend::registry);
}

void Registry::SetInstance(Registry* registry)
{
    s_registry = registry;
}

WindowServer* WindowServer::Instance()
{
    return Pick(s_windows, &Backend::windows);
}

void WindowServer::SetInstance(WindowServer* windows)
{
    s_windows = windows;
}

Displays* Displays::Instance()
{
    return Pick(s_displays, &Backend::displays);
}

void Displays::SetInstance(Displays* displays)
{
    s_displays = displays;
}

Privacy* Privacy::Instance()
{
    return Pick(s_privacy, &Backend::privacy);
}

void Privacy::SetInstance(Privacy* privacy)
{
    s_privacy = privacy;
}

System* System::Instance()
{
    return Pick(s_system, &Backend::system);
}

void System::SetInstance(System* system)
{
    s_system = system;
}

void UseBackend(const Backend& backend)
{
    s_registry = backend.registry;
    s_windows = backend.windows;
    s_displays = backend.displays;
    s_privacy = backend.privacy;
    s_system = backend.system;
}

QList<RegistryEntry> DrainIterator(quint32 iterator)
{
    BasicNotificationPort* port = s_iteratorOwners.value(iterator);
    return port ? port->Drain(iterator) : QList<RegistryEntry>();
}

BasicNotificationPort::~BasicNotificationPort()
{
    // Drops this port's ids from the shared table so DrainIterator cannot reach the port after it
    // is gone.
    for (auto it = m_notifications.cbegin(); it != m_notifications.cend(); ++it) {
        s_iteratorOwners.remove(it.key());
    }
}

int BasicNotificationPort::AddMatchingNotification(ServiceEvent event, const QString& className,
                                                   ServiceCallback callback, void* refcon,
                                                   quint32* iterator)
{
    if (!callback || !iterator) {
        return EINVAL;
    }
    // The notification starts unarmed: its callback fires only after the client has drained the
    // iterator once.
    Notification notification{event, className, callback, refcon, false, {}};
    if (event == ServiceEvent::Matched) {
        notification.pending = Present(className);
    }
    const quint32 id = s_nextIterator++;
    m_notifications.insert(id, notification);
    s_iteratorOwners.insert(id, this);
    *iterator = id;
    return 0;
}

QList<RegistryEntry> BasicNotificationPort::Drain(quint32 iterator)
{
    auto it = m_notifications.find(iterator);
    if (it == m_notifications.end()) {
        return {};
    }
    // Arming happens before the hand-over, so an entry delivered afterwards calls back again; the
    // queue is left empty.
    it->armed = true;
    return std::exchange(it->pending, {});
}

void BasicNotificationPort::Release(quint32 iterator)
{
    if (m_notifications.remove(iterator)) {
        s_iteratorOwners.remove(iterator);
    }
}

void BasicNotificationPort::Deliver(ServiceEvent event, const RegistryEntry& entry)
{
    // A callback may release notifications, so look each one up again.
    const QList<quint32> iterators = m_notifications.keys();
    for (const quint32 id : iterators) {
        auto it = m_notifications.find(id);
        if (it == m_notifications.end() || it->event != event || it->className != entry.className) {
            continue;
        }
        // Entries queue even while unarmed, so a client that drains late still gets every entry.
        it->pending.append(entry);
        if (it->armed) {
            // Disarm before calling, so a callback that drains from inside itself re-arms and is
            // not overwritten afterwards.
            it->armed = false;
            it->callback(it->refcon, id);
        }
    }
}

} // namespace os

/*
 * Answers display queries from the Qt application's screen list, starting to follow it on the
 * first query made once a QGuiApplication exists. Follow connects the application's screen signals
 * and each screen's geometry signal to Changed. Changed calls the reconfiguration callbacks at
 * once and queues a single refresh of the cached screen array and its observers. IdOf fills m_ids,
 * and m_geometry keeps each screen's last geometry.
 */
#include "platform/os/linux/LinuxDisplays.h"

#include <cerrno>

#include <QGuiApplication>
#include <QScreen>

namespace os {

LinuxDisplays::LinuxDisplays()
{
    // With no application yet, this does nothing and each later query tries again.
    Follow();
}

int LinuxDisplays::OnlineDisplayCount(quint32* count)
{
    if (!count) {
        return EINVAL;
    }
    *count = Follow() ? static_cast<quint32>(QGuiApplication::screens().size()) : 0;
    return 0;
}

int LinuxDisplays::OnlineDisplays(quint32 max, QVector<quint32>* displays)
{
    if (!displays) {
        return EINVAL;
    }
    displays->clear();
    if (!Follow()) {
        return 0;
    }
    for (QScreen* screen : QGuiApplication::screens()) {
        // At most max identifiers, in Qt's screen order.
        if (static_cast<quint32>(displays->size()) >= max) {
            break;
        }
        displays->append(IdOf(screen));
    }
    return 0;
}

bool LinuxDisplays::HasCurrentMode(quint32 display)
{
    if (!Follow()) {
        return false;
    }
    // Every screen Qt lists is an output that is on, so it has a mode.
    for (auto it = m_ids.cbegin(); it != m_ids.cend(); ++it) {
        if (it.value() == display) {
            return QGuiApplication::screens().contains(it.key());
        }
    }
    return false;
}

ScreenArray LinuxDisplays::Screens()
{
    if (!Follow()) {
        // Before following starts, a shared empty array is returned instead of the unset
        // m_screens.
        static const ScreenArray s_none = std::make_shared<const QList<ScreenInfo>>();
        return s_none;
    }
    return m_screens;
}

bool LinuxDisplays::Follow()
{
    if (m_following) {
        return true;
    }
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app) {
        return false;
    }
    m_following = true;
    // From here on, the connected lambdas and the queued refresh run in the application's thread.
    moveToThread(app->thread());
    connect(app, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
        Watch(screen);
        Changed(screen, AddFlag, false);
    });
    connect(app, &QGuiApplication::screenRemoved, this,
            [this](QScreen* screen) { Changed(screen, RemoveFlag, true); });
    for (QScreen* screen : QGuiApplication::screens()) {
        Watch(screen);
    }
    m_screens = Snapshot();
    return true;
}

void LinuxDisplays::Watch(QScreen* screen)
{
    IdOf(screen);
    m_geometry.insert(screen, screen->geometry());
    connect(screen, &QScreen::geometryChanged, this, [this, screen](const QRect& geometry) {
        const QRect before = m_geometry.value(screen);
        m_geometry.insert(screen, geometry);
        quint32 flags = 0;
        // A resize from 1920x1080 to 2560x1440 with the same corner sets only SetModeFlag. A move
        // sets MovedFlag, and if the geometry is unchanged no callback runs.
        if (before.size() != geometry.size()) {
            flags |= SetModeFlag;
        }
        if (before.topLeft() != geometry.topLeft()) {
            flags |= MovedFlag;
        }
        if (flags) {
            Changed(screen, flags, false);
        }
    });
}

quint32 LinuxDisplays::IdOf(QScreen* screen)
{
    auto it = m_ids.find(screen);
    if (it == m_ids.end()) {
        // Identifiers count up from 1 and are never handed out twice.
        it = m_ids.insert(screen, m_nextId++);
    }
    return *it;
}

void LinuxDisplays::Changed(QScreen* screen, quint32 flags, bool removed)
{
    const quint32 display = IdOf(screen);
    // A begin call for the display comes first, then the change's own flags.
    CallReconfiguration(display, BeginConfigurationFlag);
    CallReconfiguration(display, flags);
    if (removed) {
        // The screen is being destroyed: forget it, never touch it again.
        m_ids.remove(screen);
        m_geometry.remove(screen);
    }
    // All changes made in one pass share one queued refresh.
    if (m_settlePending) {
        return;
    }
    m_settlePending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_settlePending = false;
            m_screens = Snapshot();
            CallScreenParametersObservers();
        },
        Qt::QueuedConnection);
}

ScreenArray LinuxDisplays::Snapshot()
{
    // A new list each time, so holders of the previous array keep it unchanged.
    auto screens = std::make_shared<QList<ScreenInfo>>();
    for (QScreen* screen : QGuiApplication::screens()) {
        screens->append({IdOf(screen), screen->name(), screen->geometry()});
    }
    return screens;
}

} // namespace os

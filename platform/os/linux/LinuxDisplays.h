#pragma once

#include <QHash>
#include <QObject>

#include "platform/os/Displays.h"

class QScreen;

namespace os {

// Implementation notes: the displays are the screens of the running Qt application (on X11
// the RandR outputs that are on). Qt's screenAdded, screenRemoved and a screen's geometry
// change become reconfigurations of that display; the new screen array follows on the next
// pass of the event loop, as the Mac's application updates its screens after the display
// callbacks. A display's identifier is given when its screen is first seen and is not
// reused.
class LinuxDisplays final : public QObject, public BasicDisplays
{
public:
    LinuxDisplays();

    int OnlineDisplayCount(quint32* count) override;
    int OnlineDisplays(quint32 max, QVector<quint32>* displays) override;
    bool HasCurrentMode(quint32 display) override;
    ScreenArray Screens() override;

private:
    // Starts following the screens once an application object with screens exists.
    bool Follow();
    void Watch(QScreen* screen);
    quint32 IdOf(QScreen* screen);
    void Changed(QScreen* screen, quint32 flags, bool removed);
    ScreenArray Snapshot();

    bool m_following = false;
    bool m_settlePending = false;
    QHash<QScreen*, quint32> m_ids;
    QHash<QScreen*, QRect> m_geometry;
    quint32 m_nextId = 1;
    ScreenArray m_screens;
};

} // namespace os

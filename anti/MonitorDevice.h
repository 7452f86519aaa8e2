#pragma once

#include <functional>

#include <QString>

#include "platform/os/Displays.h"

namespace anti {

// Display tracking: entry points for the device monitor.
class MonitorDevice
{
public:
    static void Init();
    // Publishing of the online displays to HdmiManager; off until switched on.
    static void SetNotify(bool notify);
};

// Follows display reconfigurations and, once the application's screen array has caught up
// with one, updates the published list.
class CocoaScreen
{
public:
    static void InitializeScreens();
    static void UpdateScreens();
    // True when no update is pending any more.
    static bool UpdateScreensIfNeeded();

private:
    friend class MonitorDevice;
    static void ReconfigurationCallback(quint32 display, quint32 flags, void* userInfo);

    static bool s_notify;
    // The screen array seen when a transaction began; null when no update is pending.
    static os::ScreenArray s_screenConfigurationBeforeUpdate;
};

// Calls a function for every notification of that name while it exists. Only the
// application's screen-parameter notification is known.
class MacNotificationObserver
{
public:
    MacNotificationObserver(const QString& name, std::function<void()> callback);
    ~MacNotificationObserver();

    MacNotificationObserver(const MacNotificationObserver&) = delete;
    MacNotificationObserver& operator=(const MacNotificationObserver&) = delete;

private:
    os::Displays* m_displays = nullptr;
    quint64 m_token = 0;
};

} // namespace anti

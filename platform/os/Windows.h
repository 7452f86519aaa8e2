#pragma once

#include <functional>
#include <memory>

#include <QList>
#include <QString>
#include <QStringList>

#include "platform/os/System.h"

namespace os {

struct WindowInfo
{
    QString ownerName; // empty when the window server has none
    qint64 ownerPid = 0;
};

enum class SharingType
{
    None = 0,     // left out of other programs' screenshots and recordings
    ReadOnly = 1, // the system's default
    ReadWrite = 2,
};

// Watches for reads of a whole screen's pixels while it lives.
class ScreenReadWatch
{
public:
    virtual ~ScreenReadWatch() = default;
};

// The window server: on-screen windows, their owners, and how a window may be captured.
class WindowServer
{
public:
    virtual ~WindowServer() = default;

    // The windows on screen now, front to back.
    virtual QList<WindowInfo> OnScreenWindows() = 0;
    // The bundle identifier of the running application with that process id; empty when
    // there is no such application or it has none.
    virtual QString BundleIdentifier(qint64 pid) = 0;

    // `view` is a top-level widget's native handle; the change applies to its window.
    virtual void SetSharingType(void* view, SharingType type) = 0;
    virtual SharingType GetSharingType(void* view) = 0;
    // The names of the extensions the display's server offers; empty without a display.
    virtual QStringList DisplayExtensions() = 0;
    // The processes connected to the display, as its server knows them (local clients).
    virtual QList<qint64> ClientPids() = 0;
    // Whether a compositing manager draws the display's windows, so that transparent pixels
    // of a window show what lies behind it; true where there is no X display to ask.
    virtual bool HasCompositor() = 0;
    // Calls `onRead` with each program that takes a picture of a whole screen, as it does
    // (pid 0 and no name when the server cannot tell whose), on a thread of the watch's own,
    // until the watch is destroyed; null when the window server cannot tell.
    virtual std::unique_ptr<ScreenReadWatch>
    WatchScreenReads(const std::function<void(const ProcessInfo& reader)>& onRead) = 0;

    static WindowServer* Instance();
    static void SetInstance(WindowServer* windows);
};

} // namespace os

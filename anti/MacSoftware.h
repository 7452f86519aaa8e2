#pragma once

#include <memory>

#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QStringList>

#include "anti/Software.h"
#include "platform/os/System.h"
#include "platform/os/Windows.h"

class QTimer;

namespace anti {

// The checker on the OS layer: processes from ps and mdls (on Linux from the kernel, through
// the OS layer), screen-recording clients from the privacy database joined with the owners of
// on-screen windows, window sharing types.
class MacSoftware final : public Software
{
    Q_OBJECT

public:
    explicit MacSoftware(QObject* parent = nullptr);

    bool SetProtect(void* handle, bool on) override;
    bool CheckProtect(void* handle, bool& isProtected) override;
    void CheckProcessExit(const QStringList& names, QStringList& found) override;
    void Start() override;
    bool IsPermission() const override;
    bool CheckHardwareInfo() override;

    // The list entries (each once, in the list's order) that name one of the processes: by the
    // kernel's short name (an entry's first 15 characters against a 15-character name), the
    // executable's base name or that of argv[0], ignoring case.
    static QStringList MatchProcesses(const QList<os::ProcessInfo>& processes,
                                      const QStringList& names);
    // Tests only: the refresh period for later Starts (30000 ms by default).
    static void SetRefreshInterval(int msec);

public slots:
    // Emits SigRunning with the screen-recording clients that show a window (while full
    // disk access was granted at the last Start), before it returns.
    void Refresh();

private:
    // What the scan needs of the windows and the processes (only the windows where a
    // capture database tells the capturing programs): slow to gather, so the timers have it
    // gathered on a worker thread.
    struct SystemView
    {
        bool database = false; // the capturing programs are told by a capture database
        QList<os::WindowInfo> windows;
        QHash<qint64, QString> bundles; // owner pid -> bundle identifier
        QStringList displayExtensions;
        QList<qint64> displayClients;
        QList<os::ProcessInfo> processes;
        QByteArray mediaGraph;
        QList<os::ListeningSocket> listening;
        QList<os::DisplayServer> displayServers;
    };
    static SystemView LookAtSystem(bool database);
    // Refresh with the processes looked at on a worker thread: the UI thread goes on
    // meanwhile. A refresh asked for while one is under way follows it.
    void RefreshInBackground();
    // A worker's view is in; `asked` is the generation it was asked in.
    void OnLooked(const SystemView& view, quint64 asked);
    // The rest of a refresh, on the UI thread: windows, matching, the log and SigRunning.
    void Report(const SystemView& view);

    // A program took a picture of the whole screen: it is reported with a refresh that comes
    // at once, one for every burst.
    void OnScreenRead(const os::ProcessInfo& reader);

    bool hasPermission = false;
    QTimer* refreshTimer = nullptr;
    // Without a capture database: the watch for pictures of the whole screen, which a
    // screenshot tool takes in far less time than the refresh's period, and who took one
    // since the last refresh.
    std::unique_ptr<os::ScreenReadWatch> screenReads;
    QStringList recentReaders;
    // The X servers (by pid) that ran when the watch first started.
    QSet<qint64> displaysAtStart;
    bool displaysKnown = false;
    QTimer* readTimer = nullptr;
    bool looking = false;   // a worker is looking at the processes
    bool lookAgain = false; // another refresh was asked for meanwhile
    quint64 generation = 0; // counts the refreshes made at once, which outdate a worker's view
    QElapsedTimer lookStarted;
    bool stallTold = false;
};

} // namespace anti

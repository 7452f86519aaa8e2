#pragma once

#include <mutex>
#include <optional>

#include <QFileSystemWatcher>
#include <QHash>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include "platform/os/Backend.h"
#include "platform/os/Displays.h"
#include "platform/os/Privacy.h"
#include "platform/os/Registry.h"
#include "platform/os/System.h"
#include "platform/os/Windows.h"

namespace os {

struct FakeDisplay
{
    quint32 id = 0;
    bool hasMode = true;
    QString name;
    QRect geometry;
    QVariantMap properties;        // of its "IODisplayConnect" entry
    QList<RegistryEntry> children; // entries below that one
};

bool operator==(const FakeDisplay& a, const FakeDisplay& b);

enum class FakeCapture
{
    Absent, // the system has no screen-capture functions
    Denied,
    Granted,
};

// A whole machine in memory: every facility of the OS layer, programmable from tests and
// raising the notifications the real system would. Use it on the main thread.
//
// Machine file (LoadFile, and LUMETRA_MACHINE_FILE in test builds): one JSON object; every
// key is optional and a missing key means the default shown.
//   "uname": {"sysname": "Darwin", "release": "22.6.0"}   (false: uname fails)
//   "hardwareModel": ""                                   (the model identifier)
//   "userHome": ""                                        (home from the user database)
//   "cpu": {"hypervisor": "", "brand": ""}                (filled into the CPUID leaves)
//   "cpuid": {"0x40000000": [eax, ebx, ecx, edx], ...}    (numbers or "0x.." texts; these
//                                                          leaves win over "cpu"; others 0)
//   "privacy": {"accessibility": true, "accessibilityAfterPrompt": true,
//               "screenCapture": "granted" | "denied" | "absent",
//               "screenCaptureRequest": true,
//               "files": {"/path": "ok" | "EACCES" | "EPERM" | "ENOENT"}}
//                                                         (unlisted files are opened for real)
//   "registry": {"IOUSBDevice": [{"properties": {...}, "children": [...]}], ...}
//                                                         (JSON numbers become integers)
//   "displays": [{"id": 1, "name": "", "geometry": [x, y, w, h], "mode": true,
//                 "properties": {...}, "children": [...]}]
//   "windows": [{"owner": "", "pid": 0, "bundle": ""}]
// A reload compares the new machine with the old: services that appeared or went away are
// notified, displays that changed are reconfigured; permissions and texts simply change.
class FakeMachine final : public QObject,
                          public Registry,
                          public WindowServer,
                          public BasicDisplays,
                          public Privacy,
                          public System
{
    Q_OBJECT

public:
    explicit FakeMachine(QObject* parent = nullptr);
    ~FakeMachine() override;

    Backend AsBackend();
    // Puts this machine in place of every facility; Uninstall restores the build's own.
    void Install();
    static void Uninstall();

    // --- registry
    void SetServices(const QString& className, const QList<RegistryEntry>& services);
    void SetMatchingError(const QString& className, int code);
    void SetPortFails(bool fails);
    // The error code a port answers when arming a notification of that kind (0: none).
    void SetNotificationError(ServiceEvent event, int code);
    // Adds a service and notifies "matched"; removes the first equal one and notifies
    // "terminated" (false when there is none). Notifications are delivered at once.
    void Plug(const RegistryEntry& service);
    bool Unplug(const RegistryEntry& service);
    // Replaces the services of one class at once: what went away is notified first, then
    // what appeared, each after the list is already the new one.
    void ChangeServices(const QString& className, const QList<RegistryEntry>& services);

    // --- displays
    // The whole display set; changed displays are reconfigured, the screen array follows
    // on the next pass of the event loop.
    void SetDisplays(const QList<FakeDisplay>& displays);
    QList<FakeDisplay> GetDisplays() const { return m_displays; }
    // Only the callbacks, for scripting a reconfiguration step by step.
    void Reconfigure(quint32 display, quint32 flags);
    // A new screen array from the current displays, then (with `notify`) the
    // screen-parameter observers.
    void ChangeScreenArray(bool notify = true);
    void SetDisplayErrors(int countError, int listError);

    // --- windows
    void SetWindows(const QList<WindowInfo>& windows);
    void SetBundleIdentifier(qint64 pid, const QString& bundleId);
    QHash<void*, SharingType> SharingTypes() const { return m_sharing; }

    // --- privacy
    void SetTrusted(bool trusted, bool trustedAfterPrompt);
    int TrustPrompts() const { return m_trustPrompts; }
    void SetScreenCapture(FakeCapture preflight, bool requestAnswer);
    int CaptureRequests() const { return m_captureRequests; }
    // errno for that path (0 opens); unlisted paths are opened for real.
    void SetFileResult(const QByteArray& path, int error);
    void ClearFileResults();
    // Whether the machine keeps a screen-capture database (a Mac does; the default).
    void SetCaptureDatabase(bool present);
    // Each run of the reset tool: the program, then its arguments.
    QList<QStringList> ResetToolRuns() const { return m_resetToolRuns; }

    // --- system
    void SetUname(bool ok, const QString& sysname, const QString& release);
    void SetHardwareModel(const QString& model);
    void SetPciVendors(const QStringList& vendors);
    void SetUserHome(const QString& home);
    void SetCpuid(quint32 leaf, const CpuidRegisters& registers);
    void ClearCpuid();
    // Fills leaf 0x40000000 with a hypervisor vendor (up to 12 bytes) and, when `brand` is
    // not empty, the extended leaves 0x80000000-0x80000004 with a brand text (up to 48).
    void SetCpuTexts(const QByteArray& hypervisor, const QByteArray& brand);
    QStringList OpenedAddresses() const { return m_opened; }
    void SetProcesses(const QList<ProcessInfo>& processes);
    void SetMediaGraph(const QByteArray& dump);
    void SetSessionType(const QString& type);
    void SetListening(const QList<ListeningSocket>& sockets);
    void SetDisplayExtensions(const QStringList& names);
    // What the process itself looks like to the tamper checks; until set, the real process as
    // the Linux backend reads it (a test of the real program must see its real loader).
    void SetOwnProcess(const OwnProcessInfo& own);

    // --- machine file
    // Replaces the machine with the file's; false (and a warning) when it cannot be read or
    // parsed, leaving the machine as it was.
    bool LoadFile(const QString& path);
    // Loads the file and loads it again whenever it changes.
    bool WatchFile(const QString& path);

    // Registry
    int GetMatchingServices(const QString& className,
                            QList<RegistryEntry>* services) const override;
    std::unique_ptr<NotificationPort> CreateNotificationPort() override;
    // WindowServer
    QList<WindowInfo> OnScreenWindows() override;
    QString BundleIdentifier(qint64 pid) override;
    void SetSharingType(void* view, SharingType type) override;
    SharingType GetSharingType(void* view) override;
    QStringList DisplayExtensions() override;
    QList<qint64> ClientPids() override;
    // The real display's: windows are drawn there whatever machine the file plays.
    bool HasCompositor() override;
    std::unique_ptr<ScreenReadWatch>
    WatchScreenReads(const std::function<void(const ProcessInfo& reader)>&) override
    {
        return nullptr;
    }
    // Displays
    int OnlineDisplayCount(quint32* count) override;
    int OnlineDisplays(quint32 max, QVector<quint32>* displays) override;
    bool HasCurrentMode(quint32 display) override;
    ScreenArray Screens() override;
    // Privacy
    bool IsProcessTrusted(bool prompt) override;
    std::function<bool()> LookupFunction(const QByteArray& symbol,
                                         const QByteArray& libraryPath) override;
    int ProbeOpen(const QByteArray& path) override;
    void RunResetTool(const QString& program, const QStringList& arguments) override;
    bool HasCaptureDatabase() override { return m_captureDatabase; }
    // System
    bool Uname(QString* sysname, QString* release) override;
    QString HardwareModel() override;
    QStringList PciVendors() override { return m_pciVendors; }
    QString UserHomeFromDatabase() override;
    CpuidRegisters Cpuid(quint32 leaf, quint32 subleaf) override;
    bool OpenAddress(const QString& address) override;
    QList<ProcessInfo> Processes() override;
    QByteArray MediaGraph() override;
    QString SessionType() override { return m_sessionType; }
    QList<ListeningSocket> ListeningTcp(const std::function<bool(quint16)>& wanted) override;
    QList<DisplayServer> LocalDisplayServers() override;
    OwnProcessInfo OwnProcess() override;

private:
    class Port;
    friend class Port;

    void Deliver(ServiceEvent event, const RegistryEntry& entry);
    void ApplyServices(const QMap<QString, QList<RegistryEntry>>& services);
    ScreenArray Snapshot() const;
    void OnFileChanged();

    QMap<QString, QList<RegistryEntry>> m_services;
    QHash<QString, int> m_matchingErrors;
    bool m_portFails = false;
    QHash<int, int> m_notificationErrors;
    QList<Port*> m_ports;

    QList<FakeDisplay> m_displays;
    ScreenArray m_screens;
    bool m_settlePending = false;
    int m_countError = 0;
    int m_listError = 0;

    // Read from the monitors' worker thread.
    mutable std::mutex m_ownMutex;
    // Guards the windows, the processes, the media graph, the listening sockets and the
    // display servers and clients, which the monitors' worker threads read.
    mutable std::mutex m_systemMutex;
    std::optional<OwnProcessInfo> m_ownProcess;

    QList<WindowInfo> m_windows;
    QHash<qint64, QString> m_bundles;
    QStringList m_displayExtensions;
    QStringList m_pciVendors;
    QList<DisplayServer> m_displayServers;
    QList<qint64> m_displayClients;
    QList<ListeningSocket> m_listening;
    QHash<void*, SharingType> m_sharing;

    bool m_trusted = true;
    bool m_trustedAfterPrompt = true;
    int m_trustPrompts = 0;
    FakeCapture m_capture = FakeCapture::Granted;
    bool m_captureRequestAnswer = true;
    int m_captureRequests = 0;
    QHash<QByteArray, int> m_files;
    QList<QStringList> m_resetToolRuns;

    bool m_unameOk = true;
    QString m_sysname = QStringLiteral("Darwin");
    QString m_release = QStringLiteral("22.6.0");
    QString m_hardwareModel;
    QString m_userHome;
    QHash<quint32, CpuidRegisters> m_cpuid;
    QStringList m_opened;
    QList<ProcessInfo> m_processes;
    QByteArray m_mediaGraph;
    QString m_sessionType = QStringLiteral("x11");
    bool m_captureDatabase = true;

    QString m_watchedFile;
    QFileSystemWatcher m_watcher;
};

} // namespace os

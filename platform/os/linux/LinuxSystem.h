#pragma once

#include <optional>

#include <QHash>
#include <QSet>

#include "platform/os/Privacy.h"
#include "platform/os/System.h"
#include "platform/os/Windows.h"

namespace os {

// Implementation notes: uname(2); the hardware model is DMI's product_name under
// <sys>/class/dmi/id; PCI vendors from <sys>/bus/pci/devices/*/vendor; the home folder from
// getpwuid_r; CPUID executed in place (x86 only, zeros elsewhere); addresses go to xdg-open,
// started detached (not /usr/bin/open, which is a different program here); processes from /proc
// (comm, the exe link, cmdline); the media graph from pw-dump where it is installed and answers
// within 1 s (on the caller's thread), started with an environment of its own: PATH, LANG, HOME
// from the user database, and the runtime folder logind made under <run>/<uid>, else the
// inherited XDG_RUNTIME_DIR; the session type from
// XDG_SESSION_TYPE, else from WAYLAND_DISPLAY or DISPLAY; the own process from
// /proc/self/environ (the block the process started with), /etc/ld.so.preload,
// every thread's status, /proc/self/maps and /proc/self/uid_map; listening sockets from
// /proc/net/tcp and tcp6, their owners by the socket inodes under /proc/<pid>/fd.
class LinuxSystem final : public System
{
public:
    explicit LinuxSystem(const QString& sysRoot = QStringLiteral("/sys"),
                         const QString& userRunRoot = QStringLiteral("/run/user"));

    bool Uname(QString* sysname, QString* release) override;
    QString HardwareModel() override;
    QStringList PciVendors() override;
    QString UserHomeFromDatabase() override;
    CpuidRegisters Cpuid(quint32 leaf, quint32 subleaf) override;
    bool OpenAddress(const QString& address) override;
    QList<ProcessInfo> Processes() override;
    QByteArray MediaGraph() override;
    QString SessionType() override;
    QList<ListeningSocket> ListeningTcp(const std::function<bool(quint16)>& wanted) override;
    QList<DisplayServer> LocalDisplayServers() override;
    OwnProcessInfo OwnProcess() override;

private:
    QString m_sysRoot;
    QString m_userRunRoot;
};

// Implementation notes: Linux has no privacy gates. The process counts as trusted; the
// screen-capture functions are looked up for real (dlsym, then dlopen of the library), find
// nothing and so count as an older system's; a file probe is a real open(2).
class LinuxPrivacy final : public Privacy
{
public:
    bool IsProcessTrusted(bool prompt) override;
    std::function<bool()> LookupFunction(const QByteArray& symbol,
                                         const QByteArray& libraryPath) override;
    int ProbeOpen(const QByteArray& path) override;
    bool GuardsFiles() override;
    bool HasCaptureDatabase() override { return false; }
    void RunResetTool(const QString& program, const QStringList& arguments) override;
};

// Implementation notes: the on-screen windows are the X server's (an own connection per
// call, to $DISPLAY): the window manager's _NET_CLIENT_LIST where one runs, else the root's
// children, keeping those viewable; the owner's pid from _NET_WM_PID, else from the
// X-Resource extension's client ids; the owner's name is the process's (comm). Under Wayland
// only XWayland windows exist for X. A process's "bundle identifier" is the base name of its
// executable (/proc/<pid>/exe), else its comm. A window's sharing type is stored per handle
// and not enforced. The display's extensions are the X server's list (ListExtensions). Reads
// of a whole screen are the requests for a picture of a root window (core GetImage and
// MIT-SHM's ShmGetImage) of any client, which the RECORD extension hands over as they happen;
// the reader's pid from X-Resource.
class LinuxWindowServer final : public WindowServer
{
public:
    QList<WindowInfo> OnScreenWindows() override;
    QString BundleIdentifier(qint64 pid) override;
    void SetSharingType(void* view, SharingType type) override;
    SharingType GetSharingType(void* view) override;
    QStringList DisplayExtensions() override;
    QList<qint64> ClientPids() override;
    bool HasCompositor() override;
    std::unique_ptr<ScreenReadWatch>
    WatchScreenReads(const std::function<void(const ProcessInfo& reader)>& onRead) override;

private:
    QHash<void*, SharingType> m_sharing;
};

// Whether one of X protocol requests, as RECORD hands them over (`swapped`: in the other byte
// order), reads a picture of at least 32 x 32 pixels of one of the `roots` windows: GetImage,
// MIT-SHM's ShmGetImage (when the extension's opcode is given) or CopyArea out of it.
bool ReadsRootPixels(const QByteArray& requests, bool swapped, const QSet<quint32>& roots,
                     std::optional<uint8_t> shmOpcode);

} // namespace os

#pragma once

#include <functional>

#include <QList>
#include <QString>
#include <QStringList>

namespace os {

struct CpuidRegisters
{
    quint32 eax = 0;
    quint32 ebx = 0;
    quint32 ecx = 0;
    quint32 edx = 0;
};

struct ProcessInfo
{
    qint64 pid = 0;
    QString name;          // the kernel's short name (comm)
    QString executable;    // the executable's base name; empty when it cannot be read
    QStringList arguments; // argv[1] on; empty when they cannot be read
    QString program;       // argv[0] as the process was started; empty when it cannot be read
};

struct ListeningSocket
{
    quint16 port = 0;
    qint64 pid = 0; // 0 when the owner cannot be told (another user's process)
};

struct DisplayServer
{
    QString display; // ":<n>"
    qint64 pid = 0;  // 0 when the owner cannot be told (another user's server)
};

// What the kernel and the loader say about this very process.
struct OwnProcessInfo
{
    QStringList startEnvironment; // "NAME=value" as the process was started, not as since changed
    QStringList preloadList;      // the libraries the system's preload file names
    qint64 tracerPid = 0;         // a process tracing one of its threads; 0 when none
    QStringList mappedCode;       // the files mapped executable into this process
    QString uidMap;               // how the process's user namespace maps user ids, as the
                                  // kernel writes it; empty when unknown
};

// The kernel, the processor and the desktop.
class System
{
public:
    virtual ~System() = default;

    // The kernel's name and release; false when the system cannot tell.
    virtual bool Uname(QString* sysname, QString* release) = 0;
    // The hardware model identifier; empty when unknown.
    virtual QString HardwareModel() = 0;
    // The vendor ids of the machine's PCI devices, as "0x1234"; empty where there is no PCI.
    virtual QStringList PciVendors() = 0;
    // The current user's home folder from the user database (not $HOME); empty if unknown.
    virtual QString UserHomeFromDatabase() = 0;
    // Executes CPUID with EAX = leaf and ECX = subleaf.
    virtual CpuidRegisters Cpuid(quint32 leaf, quint32 subleaf) = 0;
    // Hands an address to the desktop; true when it was handed over.
    virtual bool OpenAddress(const QString& address) = 0;
    // The processes this user can see, with their arguments.
    virtual QList<ProcessInfo> Processes() = 0;
    // What the media server's dump tool prints (JSON objects), or empty when no media server
    // answers.
    virtual QByteArray MediaGraph() = 0;
    // The desktop session's kind: "x11", "wayland", or empty when unknown.
    virtual QString SessionType() = 0;
    // The TCP sockets of this machine that listen for connections on the `wanted` ports, IPv4
    // and IPv6.
    virtual QList<ListeningSocket>
    ListeningTcp(const std::function<bool(quint16 port)>& wanted) = 0;
    // The X servers of this machine: those listening on a local socket, or on TCP at
    // 6000 + their number.
    virtual QList<DisplayServer> LocalDisplayServers() = 0;
    // May be called from any thread.
    virtual OwnProcessInfo OwnProcess() = 0;

    static System* Instance();
    static void SetInstance(System* system);
};

} // namespace os

#pragma once

#include <QHash>

#include "platform/os/Privacy.h"
#include "platform/os/System.h"
#include "platform/os/Windows.h"

namespace os {

// Implementation notes: uname(2); the hardware model is DMI's product_name under
// <sys>/class/dmi/id; the home folder from getpwuid_r; CPUID executed in place (x86 only,
// zeros elsewhere); addresses go to xdg-open, started detached (not /usr/bin/open, which is
// a different program here).
class LinuxSystem final : public System
{
public:
    explicit LinuxSystem(const QString& sysRoot = QStringLiteral("/sys"));

    bool Uname(QString* sysname, QString* release) override;
    QString HardwareModel() override;
    QString UserHomeFromDatabase() override;
    CpuidRegisters Cpuid(quint32 leaf, quint32 subleaf) override;
    bool OpenAddress(const QString& address) override;

private:
    QString m_sysRoot;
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
    void RunResetTool(const QString& program, const QStringList& arguments) override;
};

// Implementation notes: no on-screen window list or application bundles are offered (the
// list is asked for only while a privacy database is readable, which Linux does not have);
// a window's sharing type is stored per handle and not enforced.
class LinuxWindowServer final : public WindowServer
{
public:
    QList<WindowInfo> OnScreenWindows() override;
    QString BundleIdentifier(qint64 pid) override;
    void SetSharingType(void* view, SharingType type) override;
    SharingType GetSharingType(void* view) override;

private:
    QHash<void*, SharingType> m_sharing;
};

} // namespace os

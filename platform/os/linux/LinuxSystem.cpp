#include "platform/os/linux/LinuxSystem.h"

#include <cerrno>
#include <mutex>
#include <vector>

#include <QFile>
#include <QProcess>
#include <QtDebug>

#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "platform/os/Desktop.h"

namespace os {

namespace {

void LogNoPrivacyGates()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        qInfo() << "[os] Linux has no privacy gates: full disk access, accessibility and screen "
                   "capture count as granted";
    });
}

} // namespace

LinuxSystem::LinuxSystem(const QString& sysRoot) : m_sysRoot(sysRoot)
{
}

bool LinuxSystem::Uname(QString* sysname, QString* release)
{
    utsname name{};
    if (uname(&name) != 0) {
        return false;
    }
    if (sysname) {
        *sysname = QString::fromUtf8(name.sysname);
    }
    if (release) {
        *release = QString::fromUtf8(name.release);
    }
    return true;
}

QString LinuxSystem::HardwareModel()
{
    QFile file(m_sysRoot + QStringLiteral("/class/dmi/id/product_name"));
    if (!file.open(QIODevice::ReadOnly)) {
        return QString();
    }
    return QString::fromUtf8(file.readLine(4096)).trimmed();
}

QString LinuxSystem::UserHomeFromDatabase()
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir) {
        return QString();
    }
    return QString::fromLocal8Bit(found->pw_dir);
}

CpuidRegisters LinuxSystem::Cpuid(quint32 leaf, quint32 subleaf)
{
    CpuidRegisters registers;
#if defined(__x86_64__) || defined(__i386__)
    unsigned int a = 0, b = 0, c = 0, d = 0;
    __cpuid_count(leaf, subleaf, a, b, c, d);
    registers = {a, b, c, d};
#else
    Q_UNUSED(leaf)
    Q_UNUSED(subleaf)
#endif
    return registers;
}

bool LinuxSystem::OpenAddress(const QString& address)
{
    return OpenWithDesktop(address);
}

bool LinuxPrivacy::IsProcessTrusted(bool prompt)
{
    Q_UNUSED(prompt)
    LogNoPrivacyGates();
    return true;
}

std::function<bool()> LinuxPrivacy::LookupFunction(const QByteArray& symbol,
                                                   const QByteArray& libraryPath)
{
    LogNoPrivacyGates();
    void* address = dlsym(RTLD_DEFAULT, symbol.constData());
    if (!address && !libraryPath.isEmpty()) {
        // Kept loaded, as the system keeps a framework it has loaded.
        if (void* library = dlopen(libraryPath.constData(), RTLD_LAZY)) {
            address = dlsym(library, symbol.constData());
        }
    }
    if (!address) {
        return {};
    }
    return reinterpret_cast<bool (*)()>(address);
}

bool LinuxPrivacy::GuardsFiles()
{
    LogNoPrivacyGates();
    return false;
}

void LinuxPrivacy::RunResetTool(const QString& program, const QStringList& arguments)
{
    QProcess tool;
    tool.start(program, arguments);
    tool.waitForFinished(-1);
}

int LinuxPrivacy::ProbeOpen(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    ::close(fd);
    return 0;
}

QList<WindowInfo> LinuxWindowServer::OnScreenWindows()
{
    return {};
}

QString LinuxWindowServer::BundleIdentifier(qint64 pid)
{
    Q_UNUSED(pid)
    return QString();
}

void LinuxWindowServer::SetSharingType(void* view, SharingType type)
{
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        qInfo() << "[os] window sharing type is stored, not enforced: X11 lets any client "
                   "capture any window";
    });
    if (view) {
        m_sharing.insert(view, type);
    }
}

SharingType LinuxWindowServer::GetSharingType(void* view)
{
    return m_sharing.value(view, SharingType::ReadOnly);
}

} // namespace os

#include "platform/os/linux/LinuxSystem.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>
#include <QVector>
#include <QtEndian>
#include <QtDebug>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <xcb/record.h>
#include <xcb/res.h>
#include <xcb/xcb.h>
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

// A file of the kernel or the system read whole, up to `limit` bytes. Read a piece at a time
// and never with a buffer of the limit's size: one large block freed again makes the C
// library keep every later block below that size in the process for good, which cost the
// client tens of megabytes.
QByteArray ReadBounded(const QString& path, qint64 limit)
{
    constexpr qint64 kPiece = 16 * 1024;
    QFile file(path);
    QByteArray content;
    if (!file.open(QIODevice::ReadOnly)) {
        return content;
    }
    char piece[kPiece];
    while (content.size() < limit) {
        const qint64 read = file.read(piece, std::min(kPiece, limit - content.size()));
        if (read <= 0) {
            break;
        }
        content.append(piece, static_cast<int>(read));
    }
    return content;
}

// What /proc holds of a process: a small file read whole, empty when it is gone or not ours.
// Pid 0 is this process.
QByteArray ProcFile(qint64 pid, const char* name)
{
    const QString path = pid == 0 ? QStringLiteral("/proc/self/%1").arg(QLatin1String(name))
                                  : QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name));
    return ReadBounded(path, 64 * 1024);
}

QString CommOf(qint64 pid)
{
    return QString::fromLocal8Bit(ProcFile(pid, "comm")).trimmed();
}

QString ExecutableOf(qint64 pid)
{
    QString target = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    // An executable replaced while it runs (an update) reads "<path> (deleted)".
    static const QString deleted = QStringLiteral(" (deleted)");
    if (target.endsWith(deleted)) {
        target.chop(deleted.size());
    }
    return QFileInfo(target).fileName();
}

// The processes of the machine, as /proc lists them now.
QList<qint64> Pids()
{
    QList<qint64> pids;
    for (const QString& entry :
         QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (isPid) {
            pids.append(pid);
        }
    }
    return pids;
}

// The processes holding these socket inodes, by inode; found from the descriptors' links
// alone: nothing they lead to is looked at (a stale network home must not hold this up).
QHash<QByteArray, qint64> SocketOwners(const QSet<QByteArray>& inodes)
{
    QHash<QByteArray, qint64> owners;
    if (inodes.isEmpty()) {
        return owners;
    }
    char target[64];
    for (const qint64 pid : Pids()) {
        const QByteArray fds = QFile::encodeName(QStringLiteral("/proc/%1/fd/").arg(pid));
        DIR* folder = ::opendir(fds.constData());
        if (!folder) {
            continue;
        }
        const auto close = qScopeGuard([folder] { ::closedir(folder); });
        while (const dirent* fd = ::readdir(folder)) {
            const QByteArray link = fds + fd->d_name;
            const ssize_t length = ::readlink(link.constData(), target, sizeof(target) - 1);
            // "socket:[inode]"
            if (length <= 9 || std::strncmp(target, "socket:[", 8) != 0) {
                continue;
            }
            const QByteArray inode(target + 8, static_cast<int>(length) - 9);
            if (inodes.contains(inode) && !owners.contains(inode)) {
                owners.insert(inode, pid);
            }
        }
    }
    return owners;
}

// What /proc tells of a process; its name is empty when it is gone.
ProcessInfo ProcessOf(qint64 pid)
{
    ProcessInfo process;
    process.pid = pid;
    process.name = CommOf(pid);
    if (process.name.isEmpty()) {
        return process;
    }
    process.executable = ExecutableOf(pid);
    const QList<QByteArray> parts = ProcFile(pid, "cmdline").split('\0');
    if (parts.size() > 1) {
        process.program = QString::fromLocal8Bit(parts.first());
    }
    // The last part follows the last terminator.
    for (int i = 1; i < parts.size() - 1; ++i) {
        process.arguments << QString::fromLocal8Bit(parts.at(i));
    }
    return process;
}

// The atoms of these names, asked for together; XCB_ATOM_NONE for one the server lacks.
QVector<xcb_atom_t> InternAtoms(xcb_connection_t* connection, const QList<QByteArray>& names)
{
    QVector<xcb_intern_atom_cookie_t> cookies;
    for (const QByteArray& name : names) {
        cookies.append(
            xcb_intern_atom(connection, 1, static_cast<uint16_t>(name.size()), name.constData()));
    }
    QVector<xcb_atom_t> atoms;
    for (const xcb_intern_atom_cookie_t cookie : qAsConst(cookies)) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
        atoms.append(reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE));
        free(reply);
    }
    return atoms;
}

xcb_get_property_cookie_t AskProperty(xcb_connection_t* connection, xcb_window_t window,
                                      xcb_atom_t property, xcb_atom_t type)
{
    return xcb_get_property(connection, 0, window, property, type, 0, 1 << 16);
}

// The 32-bit values of a window's property of that type; empty when it has none.
QVector<quint32> Property32(xcb_connection_t* connection, xcb_get_property_cookie_t cookie,
                            xcb_atom_t type)
{
    QVector<quint32> values;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
    if (reply && reply->type == type && reply->format == 32) {
        const auto* data = static_cast<const quint32*>(xcb_get_property_value(reply));
        const int count = xcb_get_property_value_length(reply) / 4;
        values.reserve(count);
        for (int i = 0; i < count; ++i) {
            values.append(data[i]);
        }
    }
    free(reply);
    return values;
}

xcb_res_query_client_ids_cookie_t AskClientPid(xcb_connection_t* connection, xcb_window_t window)
{
    xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    return xcb_res_query_client_ids(connection, 1, &spec);
}

// The pid of the client that made the window, as the server knows it (local clients only).
qint64 ClientPid(xcb_connection_t* connection, xcb_res_query_client_ids_cookie_t cookie)
{
    xcb_res_query_client_ids_reply_t* reply =
        xcb_res_query_client_ids_reply(connection, cookie, nullptr);
    qint64 pid = 0;
    if (reply) {
        for (auto it = xcb_res_query_client_ids_ids_iterator(reply); it.rem > 0;
             xcb_res_client_id_value_next(&it)) {
            if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) &&
                xcb_res_client_id_value_value_length(it.data) >= 1) {
                pid = *xcb_res_client_id_value_value(it.data);
            }
        }
    }
    free(reply);
    return pid;
}

} // namespace

LinuxSystem::LinuxSystem(const QString& sysRoot, const QString& userRunRoot)
    : m_sysRoot(sysRoot), m_userRunRoot(userRunRoot)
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

QStringList LinuxSystem::PciVendors()
{
    QStringList vendors;
    const QDir devices(m_sysRoot + QStringLiteral("/bus/pci/devices"));
    for (const QString& device : devices.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString vendor = QString::fromLatin1(
            ReadBounded(devices.filePath(device + QStringLiteral("/vendor")), 64).trimmed());
        if (!vendor.isEmpty() && !vendors.contains(vendor)) {
            vendors << vendor;
        }
    }
    return vendors;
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

QList<ProcessInfo> LinuxSystem::Processes()
{
    QList<ProcessInfo> processes;
    for (const qint64 pid : Pids()) {
        const ProcessInfo process = ProcessOf(pid);
        if (process.name.isEmpty()) {
            continue; // gone meanwhile
        }
        processes.append(process);
    }
    return processes;
}

QByteArray LinuxSystem::MediaGraph()
{
    // Only the system's own tool: one planted earlier on the PATH could hide every cast.
    QString tool = QStandardPaths::findExecutable(
        QStringLiteral("pw-dump"), {QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
#ifdef LUMETRA_USER_DEPLOYMENT_SETTINGS
    // Development and test builds: a stand-in, e.g. one that answers slowly for a benchmark.
    if (qEnvironmentVariableIsSet("LUMETRA_PW_DUMP")) {
        tool = qEnvironmentVariable("LUMETRA_PW_DUMP");
    }
#endif
    if (tool.isEmpty()) {
        return QByteArray();
    }
    // Nothing of the client's environment, which the student sets: PIPEWIRE_REMOTE,
    // PIPEWIRE_RUNTIME_DIR, SPA_PLUGIN_DIR and the like would point the tool at a daemon or
    // plugins of theirs, which hide every cast. So would a runtime folder of their choosing:
    // logind's for this user where it made one (its own, closed to others), else the inherited.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C"));
    // Nor a client configuration of theirs: one under ~/.config/pipewire could name another
    // daemon. The tool looks there under either home, and under the user database's home
    // when HOME is missing, so both are a file, under which nothing can ever be found: the
    // tool reads the system's configuration (the administrator's, then its own) only.
    environment.insert(QStringLiteral("HOME"), QStringLiteral("/dev/null"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QStringLiteral("/dev/null"));
    QString runtime = m_userRunRoot + QLatin1Char('/') + QString::number(getuid());
    struct stat info
    {
    };
    if (lstat(QFile::encodeName(runtime).constData(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != getuid() || (info.st_mode & 077) != 0) {
        runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    }
    if (!runtime.isEmpty()) {
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    }
    QProcess dump;
    dump.setProcessEnvironment(environment);
    dump.start(tool, QStringList());
    if (!dump.waitForFinished(1000)) {
        dump.kill();
        dump.waitForFinished(1000);
        return QByteArray();
    }
    return dump.exitCode() == 0 ? dump.readAllStandardOutput() : QByteArray();
}

QString LinuxSystem::SessionType()
{
    const QString type = qEnvironmentVariable("XDG_SESSION_TYPE").toLower();
    if (type == QLatin1String("x11") || type == QLatin1String("wayland")) {
        return type;
    }
    if (qEnvironmentVariableIsSet("WAYLAND_DISPLAY")) {
        return QStringLiteral("wayland");
    }
    return qEnvironmentVariableIsSet("DISPLAY") ? QStringLiteral("x11") : QString();
}

QList<ListeningSocket> LinuxSystem::ListeningTcp(const std::function<bool(quint16)>& wanted)
{
    // "sl local_address rem_address st ... uid timeout inode": state 0A is LISTEN, the local
    // address ends in ":<port in hex>".
    QHash<QByteArray, quint16> ports; // socket inode -> port
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        const QList<QByteArray> lines =
            ReadBounded(QString::fromLatin1(table), 16 << 20).split('\n');
        for (int i = 1; i < lines.size(); ++i) {
            const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
            if (fields.size() < 10 || fields.at(3) != "0A") {
                continue;
            }
            bool ok = false;
            const quint16 port =
                fields.at(1).mid(fields.at(1).lastIndexOf(':') + 1).toUShort(&ok, 16);
            if (ok && wanted(port)) {
                ports.insert(fields.at(9), port);
            }
        }
    }
    QList<ListeningSocket> sockets;
    if (ports.isEmpty()) {
        return sockets;
    }
    const QHash<QByteArray, qint64> owners =
        SocketOwners(QSet<QByteArray>(ports.keyBegin(), ports.keyEnd()));
    for (auto it = ports.cbegin(); it != ports.cend(); ++it) {
        sockets.append({*it, owners.value(it.key())});
    }
    return sockets;
}

QList<DisplayServer> LinuxSystem::LocalDisplayServers()
{
    // "Num RefCount Protocol Flags Type St Inode Path": flag 00010000 is a listening socket;
    // X servers listen on /tmp/.X11-unix/X<n>, also in the abstract namespace ("@").
    static const QRegularExpression xSocket(QStringLiteral("^@?/tmp/\\.X11-unix/X(\\d+)$"));
    QHash<QByteArray, QString> displays; // socket inode -> ":<n>"
    const QList<QByteArray> lines =
        ReadBounded(QStringLiteral("/proc/net/unix"), 16 << 20).split('\n');
    for (int i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
        if (fields.size() < 8 || fields.at(3) != "00010000") {
            continue;
        }
        const QRegularExpressionMatch match = xSocket.match(QString::fromLocal8Bit(fields.at(7)));
        if (match.hasMatch()) {
            displays.insert(fields.at(6), QLatin1Char(':') + match.captured(1));
        }
    }
    const QHash<QByteArray, qint64> owners =
        SocketOwners(QSet<QByteArray>(displays.keyBegin(), displays.keyEnd()));
    QList<DisplayServer> servers;
    QSet<QString> seen;
    for (auto it = displays.cbegin(); it != displays.cend(); ++it) {
        // One server listens on both its paths.
        if (!seen.contains(*it)) {
            seen.insert(*it);
            servers.append({*it, owners.value(it.key())});
        }
    }
    // A server may listen on TCP alone (port 6000 + its number), with no socket file at all,
    // and then under the number of another server's socket file.
    for (const ListeningSocket& socket :
         ListeningTcp([](quint16 port) { return port >= 6000 && port < 6064; })) {
        const bool known =
            std::any_of(servers.cbegin(), servers.cend(), [&socket](const DisplayServer& server) {
                return server.pid == socket.pid && socket.pid > 0;
            });
        if (!known) {
            servers.append({QLatin1Char(':') + QString::number(socket.port - 6000), socket.pid});
        }
    }
    return servers;
}

OwnProcessInfo LinuxSystem::OwnProcess()
{
    OwnProcessInfo own;
    // The kernel keeps the block the process started with: a variable removed since (the
    // client removes some itself) still shows here.
    for (const QByteArray& entry :
         ReadBounded(QStringLiteral("/proc/self/environ"), 1 << 20).split('\0')) {
        if (!entry.isEmpty()) {
            own.startEnvironment << QString::fromLocal8Bit(entry);
        }
    }
    // The loader's syntax: names separated by white space or colons; '#' starts a comment.
    for (QByteArray line :
         ReadBounded(QStringLiteral("/etc/ld.so.preload"), 64 * 1024).split('\n')) {
        line = line.left(line.indexOf('#') < 0 ? line.size() : line.indexOf('#'));
        for (const QByteArray& name : line.replace(':', ' ').simplified().split(' ')) {
            if (!name.isEmpty()) {
                own.preloadList << QString::fromLocal8Bit(name);
            }
        }
    }
    // Each thread has its own tracer: one may stay attached to a worker alone.
    for (const QString& task :
         QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray status =
            ReadBounded(QStringLiteral("/proc/self/task/%1/status").arg(task), 64 * 1024);
        for (const QByteArray& line : status.split('\n')) {
            if (line.startsWith("TracerPid:") && own.tracerPid == 0) {
                own.tracerPid = line.mid(10).trimmed().toLongLong();
            }
        }
    }
    own.uidMap = QString::fromLatin1(ProcFile(0, "uid_map")).trimmed();
    // "address perms offset dev inode path": only what holds code and comes from a file.
    QSet<QString> seen;
    for (const QByteArray& line :
         ReadBounded(QStringLiteral("/proc/self/maps"), 16 << 20).split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 6 || fields.at(1).size() < 3 || fields.at(1).at(2) != 'x') {
            continue;
        }
        const int pathStart = line.indexOf('/');
        if (pathStart < 0) {
            continue;
        }
        const QString path = QString::fromLocal8Bit(line.mid(pathStart));
        if (!seen.contains(path)) {
            seen.insert(path);
            own.mappedCode << path;
        }
    }
    return own;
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

namespace {

constexpr uint8_t kCopyArea = 62; // core requests that read a drawable's pixels
constexpr uint8_t kGetImage = 73;
constexpr uint16_t kShmGetImage = 4; // MIT-SHM's
// Smaller reads are a colour picker's or a magnifier's, not a picture of the screen.
constexpr quint16 kSmallestPicture = 32;

// Everything RECORD hands over, read on a thread of its own: the requests that read the pixels
// of a display's root window (a picture of a whole screen, or a large part of it), each
// answered with the client's process.
class RecordWatch final : public ScreenReadWatch
{
public:
    RecordWatch(xcb_connection_t* control, xcb_connection_t* data, xcb_record_context_t context,
                xcb_record_enable_context_cookie_t cookie, QSet<quint32> roots,
                std::optional<uint8_t> shm, std::function<void(const ProcessInfo&)> onRead)
        : m_control(control), m_data(data), m_context(context), m_roots(std::move(roots)),
          m_shm(shm), m_onRead(std::move(onRead))
    {
        m_thread = std::thread([this, cookie] { Run(cookie); });
    }

    ~RecordWatch() override
    {
        // Ends the stream (recording was on before this object existed): the reading thread
        // gets its last reply and returns.
        m_stopping = true;
        xcb_record_disable_context(m_control, m_context);
        xcb_flush(m_control);
        m_thread.join();
        xcb_record_free_context(m_control, m_context);
        xcb_disconnect(m_data);
        xcb_disconnect(m_control);
    }

private:
    void Run(xcb_record_enable_context_cookie_t cookie)
    {
        for (;;) {
            xcb_record_enable_context_reply_t* reply =
                xcb_record_enable_context_reply(m_data, cookie, nullptr);
            // 5: the end of the data.
            if (!reply || reply->category == 5) {
                std::free(reply);
                if (!m_stopping) {
                    qWarning() << "[os] screen reads are no longer watched: the X server ended "
                                  "the recording";
                }
                return;
            }
            const auto free = qScopeGuard([reply] { std::free(reply); });
            // 2: a client connected; 3: it went; 1: requests of a client.
            if (reply->category == 2) {
                // Learnt while it is surely there: a screenshot tool may be gone by the time
                // its picture is told.
                m_clients.insert(reply->xid_base, Reader(reply->xid_base));
            } else if (reply->category == 3) {
                m_clients.remove(reply->xid_base);
            } else if (reply->category == 1 &&
                       ReadsRootPixels(
                           QByteArray::fromRawData(
                               reinterpret_cast<const char*>(xcb_record_enable_context_data(reply)),
                               xcb_record_enable_context_data_length(reply)),
                           reply->client_swapped, m_roots, m_shm)) {
                // A client that connected before the watch is asked for once.
                auto known = m_clients.find(reply->xid_base);
                if (known == m_clients.end()) {
                    known = m_clients.insert(reply->xid_base, Reader(reply->xid_base));
                }
                m_onRead(*known);
            }
        }
    }

    ProcessInfo Reader(quint32 client) const
    {
        const qint64 pid = ClientPid(m_control, AskClientPid(m_control, client));
        return pid > 0 ? ProcessOf(pid) : ProcessInfo();
    }

    xcb_connection_t* m_control;
    xcb_connection_t* m_data;
    xcb_record_context_t m_context;
    QSet<quint32> m_roots;
    std::optional<uint8_t> m_shm;
    std::function<void(const ProcessInfo&)> m_onRead;
    QHash<quint32, ProcessInfo> m_clients; // by the client's resource base; the thread's own
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

} // namespace

// Requests come one after another, each as long as its length says (BIG-REQUESTS: 0, then the
// length in the next word, which moves the rest along).
bool ReadsRootPixels(const QByteArray& requests, bool swapped, const QSet<quint32>& roots,
                     std::optional<uint8_t> shmOpcode)
{
    const auto* data = reinterpret_cast<const uint8_t*>(requests.constData());
    const int length = requests.size();
    const auto word16 = [data, swapped](int at) {
        quint16 value = 0;
        std::memcpy(&value, data + at, 2);
        return swapped ? qbswap(value) : value;
    };
    const auto word32 = [data, swapped](int at) {
        quint32 value = 0;
        std::memcpy(&value, data + at, 4);
        return swapped ? qbswap(value) : value;
    };
    for (int at = 0; at + 4 <= length;) {
        qint64 size = qint64(word16(at + 2)) * 4;
        int body = at;
        if (size == 0 && at + 8 <= length) {
            size = qint64(word32(at + 4)) * 4;
            body = at + 4;
        }
        if (size < 4 || at + size > length) {
            return false;
        }
        const uint8_t opcode = data[at];
        // Where the source drawable and the read's width and height sit.
        int source = -1;
        int width = -1;
        if (opcode == kGetImage ||
            (shmOpcode && opcode == *shmOpcode && data[at + 1] == kShmGetImage)) {
            source = body + 4;
            width = body + 12;
        } else if (opcode == kCopyArea) {
            source = body + 4;
            width = body + 24;
        }
        if (source >= 0 && width + 4 <= at + size && roots.contains(word32(source)) &&
            word16(width) >= kSmallestPicture && word16(width + 2) >= kSmallestPicture) {
            return true;
        }
        at += static_cast<int>(size);
    }
    return false;
}

std::unique_ptr<ScreenReadWatch>
LinuxWindowServer::WatchScreenReads(const std::function<void(const ProcessInfo& reader)>& onRead)
{
    xcb_connection_t* control = xcb_connect(nullptr, nullptr);
    xcb_connection_t* data = xcb_connect(nullptr, nullptr);
    const auto give_up = [control, data](const char* why) {
        qInfo() << "[os] screen reads are not watched:" << why;
        xcb_disconnect(control);
        xcb_disconnect(data);
        return nullptr;
    };
    if (xcb_connection_has_error(control) || xcb_connection_has_error(data)) {
        return give_up("no X display");
    }
    const xcb_query_extension_reply_t* record = xcb_get_extension_data(control, &xcb_record_id);
    if (!record || !record->present) {
        return give_up("the X server has no RECORD extension");
    }
    std::optional<uint8_t> shm;
    xcb_query_extension_reply_t* shmReply =
        xcb_query_extension_reply(control, xcb_query_extension(control, 7, "MIT-SHM"), nullptr);
    if (shmReply && shmReply->present) {
        shm = shmReply->major_opcode;
    }
    std::free(shmReply);
    QSet<quint32> roots;
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(control)); it.rem > 0;
         xcb_screen_next(&it)) {
        roots.insert(it.data->root);
    }
    const xcb_query_extension_reply_t* resources = xcb_get_extension_data(control, &xcb_res_id);
    if (!resources || !resources->present) {
        return give_up("the X server has no X-Resource extension to name the reader");
    }
    // Two ranges: the picture requests, and copies out of a window (how Qt, among others,
    // takes a screenshot: the root copied into a pixmap, then the pixmap read).
    xcb_record_range_t ranges[2]{};
    ranges[0].core_requests = {kGetImage, kGetImage};
    ranges[0].client_started = 1;
    ranges[0].client_died = 1;
    if (shm) {
        ranges[0].ext_requests.major = {*shm, *shm};
        ranges[0].ext_requests.minor = {kShmGetImage, kShmGetImage};
    }
    ranges[1].core_requests = {kCopyArea, kCopyArea};
    const xcb_record_context_t context = xcb_generate_id(control);
    const xcb_record_client_spec_t everyone = XCB_RECORD_CS_ALL_CLIENTS;
    xcb_generic_error_t* error = xcb_request_check(
        control, xcb_record_create_context_checked(control, context, 0, 1, 2, &everyone, ranges));
    if (error) {
        std::free(error);
        return give_up("the X server refused a RECORD context");
    }
    // Recording is on once its first reply ("start of data") is here; only then can the
    // watch be ended at any time.
    const xcb_record_enable_context_cookie_t cookie = xcb_record_enable_context(data, context);
    xcb_record_enable_context_reply_t* first =
        xcb_record_enable_context_reply(data, cookie, nullptr);
    const bool started = first && first->category == 4;
    std::free(first);
    if (!started) {
        xcb_record_free_context(control, context);
        return give_up("the X server did not start the recording");
    }
    return std::make_unique<RecordWatch>(control, data, context, cookie, roots, shm, onRead);
}

QList<qint64> LinuxWindowServer::ClientPids()
{
    QList<qint64> pids;
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const auto disconnect = qScopeGuard([connection] { xcb_disconnect(connection); });
    if (xcb_connection_has_error(connection)) {
        return pids;
    }
    const xcb_query_extension_reply_t* resources = xcb_get_extension_data(connection, &xcb_res_id);
    if (!resources || !resources->present) {
        return pids;
    }
    xcb_res_query_clients_reply_t* clients =
        xcb_res_query_clients_reply(connection, xcb_res_query_clients(connection), nullptr);
    if (!clients) {
        return pids;
    }
    const auto freeClients = qScopeGuard([clients] { std::free(clients); });
    QVector<xcb_res_query_client_ids_cookie_t> cookies;
    for (auto it = xcb_res_query_clients_clients_iterator(clients); it.rem > 0;
         xcb_res_client_next(&it)) {
        cookies.append(AskClientPid(connection, it.data->resource_base));
    }
    for (const xcb_res_query_client_ids_cookie_t& cookie : cookies) {
        const qint64 pid = ClientPid(connection, cookie);
        if (pid > 0 && !pids.contains(pid)) {
            pids.append(pid);
        }
    }
    return pids;
}

QStringList LinuxWindowServer::DisplayExtensions()
{
    QStringList names;
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const auto disconnect = qScopeGuard([connection] { xcb_disconnect(connection); });
    if (xcb_connection_has_error(connection)) {
        return names;
    }
    xcb_list_extensions_reply_t* reply =
        xcb_list_extensions_reply(connection, xcb_list_extensions(connection), nullptr);
    if (!reply) {
        return names;
    }
    for (auto it = xcb_list_extensions_names_iterator(reply); it.rem > 0; xcb_str_next(&it)) {
        names << QString::fromLatin1(xcb_str_name(it.data), xcb_str_name_length(it.data));
    }
    std::free(reply);
    return names;
}

bool LinuxWindowServer::HasCompositor()
{
    // A compositing manager owns the selection _NET_WM_CM_S<screen> while it runs.
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    const auto disconnect = qScopeGuard([connection] { xcb_disconnect(connection); });
    if (xcb_connection_has_error(connection)) {
        return true;
    }
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screenNumber);
    const QVector<xcb_atom_t> atoms = InternAtoms(connection, {name});
    if (atoms.value(0) == XCB_ATOM_NONE) {
        return false;
    }
    xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(
        connection, xcb_get_selection_owner(connection, atoms.value(0)), nullptr);
    const bool owned = reply && reply->owner != XCB_WINDOW_NONE;
    std::free(reply);
    return owned;
}

QList<WindowInfo> LinuxWindowServer::OnScreenWindows()
{
    QList<WindowInfo> windows;
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    const auto disconnect = qScopeGuard([connection] { xcb_disconnect(connection); });
    if (xcb_connection_has_error(connection)) {
        static std::once_flag s_once;
        std::call_once(s_once, [] { qInfo() << "[os] no X display: no on-screen windows seen"; });
        return windows;
    }
    auto roots = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && roots.rem > 0; ++i) {
        xcb_screen_next(&roots);
    }
    if (roots.rem == 0) {
        return windows;
    }
    const xcb_window_t root = roots.data->root;
    const QVector<xcb_atom_t> atoms =
        InternAtoms(connection, {"_NET_CLIENT_LIST_STACKING", "_NET_CLIENT_LIST", "_NET_WM_PID"});
    const xcb_atom_t pidAtom = atoms.at(2);

    // Bottom to top: the window manager's stacking list, else the root's children.
    QVector<quint32> candidates;
    for (const xcb_atom_t list : {atoms.at(0), atoms.at(1)}) {
        if (candidates.isEmpty() && list != XCB_ATOM_NONE) {
            candidates = Property32(
                connection, AskProperty(connection, root, list, XCB_ATOM_WINDOW), XCB_ATOM_WINDOW);
        }
    }
    if (candidates.isEmpty()) {
        xcb_query_tree_reply_t* tree =
            xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
        if (tree) {
            const xcb_window_t* children = xcb_query_tree_children(tree);
            for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
                candidates.append(children[i]);
            }
        }
        free(tree);
    }

    // Each step's requests go out together; the answers are read in the same order.
    QVector<xcb_get_window_attributes_cookie_t> attributeCookies;
    for (const quint32 window : qAsConst(candidates)) {
        attributeCookies.append(xcb_get_window_attributes(connection, window));
    }
    QVector<xcb_window_t> shown; // top to bottom
    for (int i = candidates.size() - 1; i >= 0; --i) {
        xcb_get_window_attributes_reply_t* attributes =
            xcb_get_window_attributes_reply(connection, attributeCookies.at(i), nullptr);
        if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
            attributes->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT) {
            shown.append(candidates.at(i));
        }
        free(attributes);
    }

    // The owner as the server knows it first: any program can write _NET_WM_PID, so the
    // property counts only where the server cannot tell (a client of another machine).
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_res_id);
    const bool hasResources = extension && extension->present;
    QVector<xcb_res_query_client_ids_cookie_t> pidCookies;
    QVector<xcb_get_property_cookie_t> propertyCookies;
    for (const xcb_window_t window : qAsConst(shown)) {
        if (hasResources) {
            pidCookies.append(AskClientPid(connection, window));
        }
        if (pidAtom != XCB_ATOM_NONE) {
            propertyCookies.append(AskProperty(connection, window, pidAtom, XCB_ATOM_CARDINAL));
        }
    }
    for (int i = 0; i < shown.size(); ++i) {
        qint64 pid = hasResources ? ClientPid(connection, pidCookies.at(i)) : 0;
        if (pidAtom != XCB_ATOM_NONE) {
            const QVector<quint32> pids =
                Property32(connection, propertyCookies.at(i), XCB_ATOM_CARDINAL);
            if (pid == 0 && !pids.isEmpty()) {
                pid = pids.first();
            }
        }
        windows.append({pid > 0 ? CommOf(pid) : QString(), pid});
    }
    return windows;
}

QString LinuxWindowServer::BundleIdentifier(qint64 pid)
{
    if (pid <= 0) {
        return QString();
    }
    const QString executable = ExecutableOf(pid);
    return executable.isEmpty() ? CommOf(pid) : executable;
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

#include "anti/MacSoftware.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include <QCoreApplication>
#include <QDir>
#include <QMap>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QThreadPool>
#include <QTimer>
#include <QtDebug>

#include <sqlite3.h>

#include "anti/CaptureCatalogue.h"
#include "permission/MacPermission.h"
#include "platform/os/Backend.h"
#include "platform/os/Privacy.h"
#include "platform/os/Registry.h"
#include "platform/os/System.h"
#include "platform/os/Windows.h"
#include "util/TimeScale.h"

// The catalogue ships among the resources of a static library, which are registered only
// when asked for.
static void InitResources()
{
    Q_INIT_RESOURCE(resources);
}

namespace anti {

namespace {

std::atomic<int> s_refreshInterval{30000};

const char* const kMachineTexts[] = {"vmware",     "parallels", "qemu",
                                     "virtualbox", "innotek",   "bochs"};
// virtio, QEMU (its devices and its display adapter), VirtualBox, VMware, Parallels, Xen.
const char* const kMachinePciVendors[] = {"0x1af4", "0x1b36", "0x1234", "0x80ee",
                                          "0x15ad", "0x1ab8", "0x5853"};

// The program's output after a bounded wait, trimmed and split into lines.
QStringList RunLines(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(1500);
    process.waitForReadyRead(30000);
    const QByteArray output = process.readAllStandardOutput();
    // Decoding stops at the first NUL byte, as a C string would.
    const QString text = QString::fromUtf8(output.constData()).trimmed();
    process.close();
    return text.split(QLatin1Char('\n'), Qt::KeepEmptyParts);
}

QString GetUserHomeFolderPath()
{
    static const QString _userHomeFolderPath = [] {
        // A sandboxed process's home is its container; the database is in the real one.
        if (qEnvironmentVariableIsSet("APP_SANDBOX_CONTAINER_ID")) {
            return os::System::Instance()->UserHomeFromDatabase();
        }
        return QDir::homePath();
    }();
    return _userHomeFolderPath;
}

// Without a capture database: the catalogue, read once, and what the last refresh saw.
struct LiveCapture
{
    CaptureCatalogue catalogue;
    QStringList lastSeen;
};

LiveCapture& Live()
{
    static LiveCapture s_live = [] {
        InitResources();
        LiveCapture live;
        live.catalogue.Load(QString::fromLatin1(CaptureCatalogue::kBuiltIn));
        const QString extra = os::ExtraCaptureCatalogue();
        if (!extra.isEmpty()) {
            live.catalogue.Load(extra);
        }
        qInfo().noquote() << "screen capture is judged without a capture database: catalogue of"
                          << live.catalogue.ProgramCount() << "programs and"
                          << live.catalogue.RuleCount()
                          << "capture rules, on-screen windows, and PipeWire screen casts where "
                             "PipeWire answers";
        return live;
    }();
    return s_live;
}

// The screen-recording clients the privacy databases list (bundle identifiers).
QSet<QString> CaptureDatabaseClients()
{
    static QStringList dbFiles;
    if (dbFiles.isEmpty()) {
        dbFiles
            << QDir(GetUserHomeFolderPath()).filePath(QStringLiteral("Library/Safari/CloudTabs.db"))
            << QStringLiteral("/Library/Application Support/com.apple.TCC/TCC.db");
    }

    QSet<QString> clients;
    for (const QString& path : qAsConst(dbFiles)) {
        sqlite3* db = nullptr;
        const int opened =
            sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        if (opened != SQLITE_OK) {
            qWarning() << "failed to open the db, last error:" << opened;
        } else {
            sqlite3_stmt* statement = nullptr;
            const int prepared =
                sqlite3_prepare_v2(db,
                                   "SELECT client FROM access WHERE client_type=0 AND "
                                   "service='kTCCServiceScreenCapture'",
                                   -1, &statement, nullptr);
            if (prepared != SQLITE_OK) {
                qWarning() << "failed to query sql, last error:" << prepared;
            } else {
                while (sqlite3_step(statement) == SQLITE_ROW) {
                    for (int column = 0; column < sqlite3_column_count(statement); ++column) {
                        if (qstrcmp(sqlite3_column_name(statement, column), "client") != 0) {
                            continue;
                        }
                        const unsigned char* text = sqlite3_column_text(statement, column);
                        if (text) {
                            clients.insert(QString::fromUtf8(reinterpret_cast<const char*>(text)));
                        }
                    }
                }
            }
            sqlite3_finalize(statement);
        }
        if (db) {
            sqlite3_close(db);
        }
    }
    return clients;
}

QString PropertyText(const QVariant& value)
{
    if (value.type() == QVariant::String) {
        return QLatin1Char('"') + value.toString() + QLatin1Char('"');
    }
    return value.toString();
}

} // namespace

MacSoftware::MacSoftware(QObject* parent)
    : Software(parent), refreshTimer(new QTimer(this)), readTimer(new QTimer(this))
{
    connect(refreshTimer, &QTimer::timeout, this, &MacSoftware::RefreshInBackground);
    readTimer->setSingleShot(true);
    readTimer->setInterval(200);
    connect(readTimer, &QTimer::timeout, this, &MacSoftware::RefreshInBackground);
    Start();
}

void MacSoftware::SetRefreshInterval(int msec)
{
    s_refreshInterval = msec;
}

void MacSoftware::Start()
{
    static std::once_flag s_session;
    std::call_once(s_session, [] {
        if (!os::Privacy::Instance()->HasCaptureDatabase()) {
            const QString type = os::System::Instance()->SessionType();
            qInfo().noquote() << "desktop session:"
                              << (type.isEmpty() ? QStringLiteral("unknown") : type) +
                                     (type == QLatin1String("wayland")
                                          ? QStringLiteral(" - only XWayland windows are "
                                                           "visible to the window scan")
                                          : QString());
        }
    });
    hasPermission = CheckPermissionWithPrompt(AllFiles, false) == Authorized;
    if (hasPermission && !screenReads && !os::Privacy::Instance()->HasCaptureDatabase()) {
        screenReads =
            os::WindowServer::Instance()->WatchScreenReads([this](const os::ProcessInfo& reader) {
                QMetaObject::invokeMethod(
                    this, [this, reader] { OnScreenRead(reader); }, Qt::QueuedConnection);
            });
    }
    if (hasPermission && !displaysKnown && !os::Privacy::Instance()->HasCaptureDatabase()) {
        // The X servers already running (the session's own among them) are the baseline.
        for (const os::DisplayServer& server : os::System::Instance()->LocalDisplayServers()) {
            displaysAtStart.insert(server.pid);
        }
        displaysKnown = true;
    }
    if (hasPermission) {
        refreshTimer->start(util::TimeScale::Scaled(s_refreshInterval));
    } else {
        qWarning() << "[macOS] Permission for accessibility denied.";
    }
}

void MacSoftware::OnScreenRead(const os::ProcessInfo& reader)
{
    // This program's own screenshots are the evidence, not a finding.
    if (reader.pid == QCoreApplication::applicationPid()) {
        return;
    }
    QString name = Live().catalogue.DisplayName(reader.executable, reader.name);
    if (name.isEmpty()) {
        name = reader.name.isEmpty() ? QString::fromLatin1(CaptureCatalogue::kUnknownScreenshot)
                                     : reader.name;
    }
    if (recentReaders.contains(name)) {
        return;
    }
    qInfo().noquote() << "screen picture taken by:" << name << reader.pid;
    recentReaders.append(name);
    // A program that reads the screen many times a second makes one refresh, not one each;
    // one already reported stays so through the regular refreshes while it goes on reading.
    if (!Live().lastSeen.contains(name) && !readTimer->isActive()) {
        readTimer->start();
    }
}

bool MacSoftware::IsPermission() const
{
    // All three are asked, in this order, whatever the first answers: each question also
    // logs and refreshes what the permission dialog shows.
    const bool allFiles = CheckPermissionWithPrompt(AllFiles, false) == Authorized;
    const bool accessibility = CheckPermissionWithPrompt(Accessibility, false) == Authorized;
    const bool screenCapture = CheckPermissionWithPrompt(ScreenCapture, false) == Authorized;
    return allFiles && accessibility && screenCapture;
}

bool MacSoftware::SetProtect(void* handle, bool on)
{
    if (!handle) {
        return false;
    }
    os::WindowServer::Instance()->SetSharingType(handle, on ? os::SharingType::None
                                                            : os::SharingType::ReadWrite);
    return true;
}

bool MacSoftware::CheckProtect(void* handle, bool& isProtected)
{
    if (!handle) {
        qInfo() << "mac prevent record the handle is null, or param is null";
        return false;
    }
    isProtected = os::WindowServer::Instance()->GetSharingType(handle) == os::SharingType::None;
    return true;
}

QStringList MacSoftware::MatchProcesses(const QList<os::ProcessInfo>& processes,
                                        const QStringList& names)
{
    // The kernel keeps 15 characters of a name.
    constexpr int kShortName = 15;
    const auto baseName = [](const QString& path) {
        return path.section(QLatin1Char('/'), -1).toLower();
    };
    QSet<QString> shortNames;
    QSet<QString> fullNames;
    for (const os::ProcessInfo& process : processes) {
        shortNames.insert(process.name.toLower());
        fullNames.insert(baseName(process.executable));
        fullNames.insert(baseName(process.program));
    }
    fullNames.remove(QString());
    QStringList found;
    for (const QString& name : names) {
        const QString wanted = name.toLower();
        const bool running =
            !wanted.isEmpty() &&
            (shortNames.contains(wanted) || fullNames.contains(wanted) ||
             (wanted.size() > kShortName && shortNames.contains(wanted.left(kShortName))));
        if (running && !found.contains(name)) {
            found.append(name);
        }
    }
    return found;
}

void MacSoftware::CheckProcessExit(const QStringList& names, QStringList& found)
{
    // Touched by one pool job at a time only (the manager's busy flag).
    static QSet<QString> s_names;
    static quint64 s_count = 0;

    qInfo() << "begin check process exist";
    QString system;
    if (os::System::Instance()->Uname(&system, nullptr) && system == QLatin1String("Linux")) {
        // From the kernel, every time: a program on the PATH could hide any process, and a
        // renamed copy still shows its executable.
        found = MatchProcesses(os::System::Instance()->Processes(), names);
        qInfo() << "end check process exist";
        return;
    }
    if (++s_count % 5 == 0) {
        s_names.clear();
    }
    if (s_names.isEmpty()) {
        // Blank lines are skipped: a ps that failed must leave the cache empty, so that it is
        // read again at the next check, and must not make an empty name "run".
        for (const QString& line : RunLines(QStringLiteral("ps"), {"-eo", "ucomm"})) {
            const QString name = line.trimmed().toLower();
            if (!name.isEmpty()) {
                s_names.insert(name);
            }
        }
        for (const QString& line : RunLines(QStringLiteral("ps"), {"-eo", "comm"})) {
            const QString path = line.trimmed();
            const int at = path.indexOf(QLatin1String(".app/Contents/"));
            if (at < 0) {
                continue;
            }
            const QString bundle = path.left(at + 4);
            if (bundle.isEmpty() || !bundle.endsWith(QLatin1String(".app"))) {
                continue;
            }
            QString text = RunLines(QStringLiteral("mdls"), {"-name", "kMDItemDisplayName", bundle})
                               .join(QLatin1Char('\n'))
                               .trimmed();
            text.remove(QLatin1Char('"'));
            text.remove(QLatin1String(".app"));
            const QString displayName =
                text.split(QLatin1Char('='), Qt::KeepEmptyParts).last().trimmed();
            if (!displayName.isEmpty()) {
                s_names.insert(displayName.toLower());
            }
        }
    }

    QSet<QString> result;
    for (const QString& running : qAsConst(s_names)) {
        for (const QString& name : names) {
            if (running == name.toLower()) {
                result.insert(name);
                break;
            }
        }
    }
    found = result.values();
    qInfo() << "end check process exist";
}

MacSoftware::SystemView MacSoftware::LookAtSystem(bool database)
{
    // Asks the X server (a connection of its own for each question), reads /proc (every
    // process, every descriptor) and runs the media-graph tool, which may take up to a
    // second: any thread. The catalogue is only read.
    os::WindowServer* windows = os::WindowServer::Instance();
    SystemView view;
    view.database = database;
    view.windows = windows->OnScreenWindows();
    for (const os::WindowInfo& window : qAsConst(view.windows)) {
        view.bundles.insert(window.ownerPid, windows->BundleIdentifier(window.ownerPid));
    }
    if (database) {
        return view;
    }
    view.displayExtensions = windows->DisplayExtensions();
    view.displayClients = windows->ClientPids();
    os::System* system = os::System::Instance();
    view.processes = system->Processes();
    view.mediaGraph = system->MediaGraph();
    view.listening = system->ListeningTcp(
        [](quint16 port) { return Live().catalogue.IsRemoteDesktopPort(port); });
    view.displayServers = system->LocalDisplayServers();
    return view;
}

void MacSoftware::Refresh()
{
    if (!hasPermission) {
        return;
    }
    qInfo() << "begin mac software refresh";
    // What a worker is looking at now is older than this: it is not reported after it.
    ++generation;
    Report(LookAtSystem(os::Privacy::Instance()->HasCaptureDatabase()));
}

void MacSoftware::RefreshInBackground()
{
    if (!hasPermission) {
        return;
    }
    if (looking) {
        // One more when this one is in: a picture taken meanwhile must not wait a period.
        lookAgain = true;
        // A look that never ends stops the scan: said once, for whoever reads the log.
        const qint64 stalled =
            std::max<qint64>(2 * util::TimeScale::Scaled(s_refreshInterval), 60000);
        if (!stallTold && lookStarted.elapsed() >= stalled) {
            stallTold = true;
            qWarning().noquote() << "screen capture scan still running after"
                                 << lookStarted.elapsed() / 1000 << "s";
        }
        return;
    }
    looking = true;
    stallTold = false;
    lookStarted.start();
    qInfo() << "begin mac software refresh";
    const bool database = os::Privacy::Instance()->HasCaptureDatabase();
    if (!database) {
        Live(); // loaded here, read there
    }
    QPointer<MacSoftware> self(this);
    const quint64 asked = generation;
    QThreadPool::globalInstance()->start([self, database, asked] {
        const SystemView view = LookAtSystem(database);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, view, asked] {
                if (self) {
                    self->OnLooked(view, asked);
                }
            },
            Qt::QueuedConnection);
    });
}

void MacSoftware::OnLooked(const SystemView& view, quint64 asked)
{
    looking = false;
    // Reported unless the permission went meanwhile or a refresh since has said more.
    if (hasPermission && asked == generation) {
        QPointer<MacSoftware> self(this);
        Report(view);
        if (!self) {
            return; // a receiver of the list ended this checker
        }
    }
    if (lookAgain) {
        lookAgain = false;
        RefreshInBackground();
    }
}

void MacSoftware::Report(const SystemView& view)
{
    const bool database = view.database;
    const QSet<QString> clients = database ? CaptureDatabaseClients() : QSet<QString>();

    // Bundle identifier (in byte order) -> owner name of its last on-screen window.
    QMap<QByteArray, QString> owners;
    for (const os::WindowInfo& window : view.windows) {
        const QString bundleId = view.bundles.value(window.ownerPid);
        if (!bundleId.isEmpty()) {
            owners.insert(bundleId.toUtf8(), window.ownerName);
        }
    }
    QStringList result;
    for (auto it = owners.cbegin(); it != owners.cend(); ++it) {
        if (database) {
            if (clients.contains(QString::fromUtf8(it.key()))) {
                result.append(it.value());
            }
        } else if (const QString name =
                       Live().catalogue.DisplayName(QString::fromUtf8(it.key()), it.value());
                   !name.isEmpty() && !result.contains(name)) {
            result.append(name);
        }
    }
    if (!database) {
        // No permission gate to ask: a program capturing right now is reported with or
        // without a window.
        const QList<os::ProcessInfo>& processes = view.processes;
        QStringList capturing =
            Live().catalogue.CapturingNow(processes, view.mediaGraph, view.listening).values();
        // The display itself may be served to another machine.
        capturing << Live().catalogue.ServedDisplay(view.displayExtensions);
        // Another X server: one that shows its own screen inside this one (a nested
        // display), or one this user started since the watch began (a headless display, to
        // be viewed some other way; the one this program runs on was there before). What
        // runs there is out of every other scan's sight. Servers of other users do not
        // count: their owners cannot be told.
        const QList<qint64>& clients = view.displayClients;
        for (const os::DisplayServer& server : view.displayServers) {
            const bool nested = clients.contains(server.pid);
            const bool started = !displaysAtStart.contains(server.pid);
            if (server.pid <= 0 || (!nested && !started)) {
                continue;
            }
            QString name = QStringLiteral("X display %1").arg(server.display);
            for (const os::ProcessInfo& process : processes) {
                if (process.pid == server.pid) {
                    const QString listed =
                        Live().catalogue.DisplayName(process.executable, process.name);
                    name = listed.isEmpty() ? process.name : listed;
                }
            }
            capturing << name;
        }
        // Pictures of the whole screen taken since the last refresh, each told once.
        capturing << recentReaders;
        recentReaders.clear();
        for (const QString& name : capturing) {
            if (!name.isEmpty() && !result.contains(name)) {
                result.append(name);
            }
        }
        QStringList seen = result;
        seen.sort();
        if (seen != Live().lastSeen) {
            qInfo().noquote() << "screen capture seen:"
                              << (seen.isEmpty() ? QStringLiteral("none")
                                                 : seen.join(QStringLiteral(", ")));
            Live().lastSeen = seen;
        }
    }

    qInfo() << "finish mac software refresh";
    emit SigRunning(result);
    qInfo() << "end mac software refresh";
}

bool MacSoftware::CheckHardwareInfo()
{
    // On Linux both texts come from DMI through the OS layer: sysctl and ioreg do not exist.
    os::System* system = os::System::Instance();
    const QString model = system->HardwareModel().trimmed().toLower();
    // The platform device's properties as "key" = value lines, keeping those that mention
    // the manufacturer.
    QStringList lines;
    for (const os::RegistryEntry& entry :
         os::Registry::Instance()->MatchingServices(QStringLiteral("IOPlatformExpertDevice"))) {
        for (auto it = entry.properties.cbegin(); it != entry.properties.cend(); ++it) {
            const QString line = QStringLiteral("  \"%1\" = %2").arg(it.key(), PropertyText(*it));
            if (line.contains(QLatin1String("manufacturer"), Qt::CaseInsensitive)) {
                lines << line;
            }
        }
    }
    const QString manufacturer = lines.join(QLatin1Char('\n')).toLower();
    const QString both = model + QLatin1Char('\n') + manufacturer;
    const QStringList words =
        both.split(QRegularExpression(QStringLiteral("[^a-z0-9]+")), Qt::SkipEmptyParts);
    // The machines' own names for themselves: VMware, Parallels, QEMU, VirtualBox (innotek),
    // Bochs, Xen (a word: other names contain the letters), Hyper-V ("Virtual Machine" by
    // Microsoft; Microsoft's own laptops are not).
    const bool named =
        std::any_of(std::begin(kMachineTexts), std::end(kMachineTexts),
                    [&both](const char* text) { return both.contains(QLatin1String(text)); }) ||
        words.contains(QStringLiteral("xen")) ||
        (manufacturer.contains(QLatin1String("microsoft")) &&
         model.contains(QLatin1String("virtual machine")));
    if (named) {
        qInfo().noquote()
            << "vm hardware:"
            << QString(both).replace(QLatin1Char('\n'), QLatin1Char(' ')).simplified();
        return true;
    }
    // The devices such machines give their guests: virtio, QEMU's own, VirtualBox's, VMware's.
    for (const QString& vendor : system->PciVendors()) {
        if (std::any_of(std::begin(kMachinePciVendors), std::end(kMachinePciVendors),
                        [&vendor](const char* id) {
                            return vendor.compare(QLatin1String(id), Qt::CaseInsensitive) == 0;
                        })) {
            qInfo().noquote() << "vm pci vendor:" << vendor;
            return true;
        }
    }
    return false;
}

} // namespace anti

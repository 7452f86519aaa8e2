/*
 * Scripts a whole machine in memory for tests: one object answers as registry, window server,
 * displays, privacy and system, and AsBackend or Install puts it in place of the build's backend.
 * Its state comes from the setters or from a JSON machine file that LoadFile reads and WatchFile
 * reloads whenever the file changes. Service changes are diffed and delivered to the machine's
 * live Ports as Terminated and Matched events. Display changes go out through reconfiguration
 * callbacks, followed by one queued refresh of the screen snapshot. Lists read from worker threads
 * are guarded by m_systemMutex, the own-process data by m_ownMutex.
 */
#include "platform/os/fake/FakeMachine.h"

#include <cerrno>
#include <cstring>

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtDebug>

#include "platform/os/linux/LinuxSystem.h"

namespace os {

namespace {

// GetMatchingServices also lists every scripted display as an entry of this class.
const QString kDisplayConnect = QStringLiteral("IODisplayConnect");

QVariant PropertyFromJson(const QJsonValue& value)
{
    if (value.isDouble()) {
        const double number = value.toDouble();
        const qlonglong integer = static_cast<qlonglong>(number);
        if (static_cast<double>(integer) == number) {
            return integer;
        }
        return number;
    }
    return value.toVariant();
}

QVariantMap PropertiesFromJson(const QJsonObject& object)
{
    QVariantMap properties;
    for (auto it = object.begin(); it != object.end(); ++it) {
        properties.insert(it.key(), PropertyFromJson(it.value()));
    }
    return properties;
}

// A "class" key overrides the given class name; children get an empty default, so a child without
// "class" has an empty class name. Missing properties or children give empty ones.
RegistryEntry EntryFromJson(const QString& className, const QJsonObject& object)
{
    RegistryEntry entry;
    entry.className = object.value(QStringLiteral("class")).toString(className);
    entry.properties = PropertiesFromJson(object.value(QStringLiteral("properties")).toObject());
    for (const QJsonValue child : object.value(QStringLiteral("children")).toArray()) {
        entry.children.append(EntryFromJson(QString(), child.toObject()));
    }
    return entry;
}

// Strings are parsed with base 0, so "0x10" gives 16 and "010" gives 8; an unparsable string gives
// 0.
quint32 NumberFromJson(const QJsonValue& value)
{
    if (value.isString()) {
        return value.toString().toUInt(nullptr, 0);
    }
    return static_cast<quint32>(value.toDouble());
}

// A number is taken as the code itself; a name in the table maps to its errno, and any other name,
// or a missing value, falls back to ENOENT.
int ErrnoFromJson(const QJsonValue& value)
{
    static const QHash<QString, int> s_names{{QStringLiteral("ok"), 0},
                                             {QStringLiteral("EACCES"), EACCES},
                                             {QStringLiteral("EPERM"), EPERM},
                                             {QStringLiteral("ENOENT"), ENOENT}};
    if (value.isDouble()) {
        return value.toInt();
    }
    return s_names.value(value.toString(), ENOENT);
}

// Packs up to four bytes little-endian and reads bytes past the end as zero: "ABCD" gives
// 0x44434241, and "AB" at offset 0 gives 0x00004241.
quint32 Word(const QByteArray& bytes, int offset)
{
    quint32 word = 0;
    for (int i = 0; i < 4 && offset + i < bytes.size(); ++i) {
        word |= static_cast<quint32>(static_cast<quint8>(bytes.at(offset + i))) << (8 * i);
    }
    return word;
}

} // namespace

bool operator==(const FakeDisplay& a, const FakeDisplay& b)
{
    // Covers every field, so SetDisplays treats any difference, down to a nested child, as a
    // change.
    return a.id == b.id && a.hasMode == b.hasMode && a.name == b.name && a.geometry == b.geometry &&
           a.properties == b.properties && a.children == b.children;
}

// A port whose notifications the machine feeds when services are plugged or unplugged.
class FakeMachine::Port final : public BasicNotificationPort
{
public:
    // Each port adds itself to the machine's list so Deliver can reach it; the QPointer lets a
    // port outlive the machine, after which it gets no events and lists nothing.
    explicit Port(FakeMachine* machine) : m_machine(machine) { m_machine->m_ports.append(this); }
    ~Port() override
    {
        if (m_machine) {
            m_machine->m_ports.removeAll(this);
        }
    }

    int AddMatchingNotification(ServiceEvent event, const QString& className,
                                ServiceCallback callback, void* refcon, quint32* iterator) override
    {
        if (m_machine) {
            // An error set for this event kind fails the call before any iterator id is spent; 0
            // means no error.
            if (const int error = m_machine->m_notificationErrors.value(int(event))) {
                return error;
            }
        }
        return BasicNotificationPort::AddMatchingNotification(event, className, callback, refcon,
                                                              iterator);
    }

protected:
    QList<RegistryEntry> Present(const QString& className) override
    {
        // Goes through MatchingServices, so an injected matching error seeds a Matched
        // notification with nothing, and display entries appear for the display class.
        return m_machine ? m_machine->MatchingServices(className) : QList<RegistryEntry>();
    }

private:
    QPointer<FakeMachine> m_machine;
};

FakeMachine::FakeMachine(QObject* parent) : QObject(parent)
{
    m_screens = Snapshot();
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &FakeMachine::OnFileChanged);
    // The folder is watched too, since a file replaced by rename may show only as a change to its
    // folder.
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &FakeMachine::OnFileChanged);
}

FakeMachine::~FakeMachine() = default;

Backend FakeMachine::AsBackend()
{
    // The same object fills all five facilities; the Backend does not own it.
    return Backend{this, this, this, this, this};
}

void FakeMachine::Install()
{
    // Until Uninstall, every Instance() returns this machine instead of DefaultBackend().
    UseBackend(AsBackend());
}

void FakeMachine::Uninstall()
{
    // A Backend with null members sends every facility back to DefaultBackend().
    UseBackend(Backend{});
}

// --- registry

void FakeMachine::SetServices(const QString& className, const QList<RegistryEntry>& services)
{
    // Replaces the class's list without notifying any port; ChangeServices is the notifying form.
    m_services.insert(className, services);
}

void FakeMachine::SetMatchingError(const QString& className, int code)
{
    // A nonzero code makes GetMatchingServices fail for that class; setting 0 ends the failure.
    m_matchingErrors.insert(className, code);
}

void FakeMachine::SetPortFails(bool fails)
{
    m_portFails = fails;
}

void FakeMachine::SetNotificationError(ServiceEvent event, int code)
{
    m_notificationErrors.insert(int(event), code);
}

void FakeMachine::ChangeServices(const QString& className, const QList<RegistryEntry>& services)
{
    // Works on a copy so ApplyServices can diff it against the current services and notify.
    QMap<QString, QList<RegistryEntry>> all = m_services;
    all.insert(className, services);
    ApplyServices(all);
}

void FakeMachine::Plug(const RegistryEntry& service)
{
    // An equal entry already present is kept, so the same service can be listed twice.
    m_services[service.className].append(service);
    Deliver(ServiceEvent::Matched, service);
}

bool FakeMachine::Unplug(const RegistryEntry& service)
{
    // Removes only the first equal entry, and delivers nothing when none matches. Indexing adds an
    // empty list for an unknown class.
    if (!m_services[service.className].removeOne(service)) {
        return false;
    }
    Deliver(ServiceEvent::Terminated, service);
    return true;
}

void FakeMachine::Deliver(ServiceEvent event, const RegistryEntry& entry)
{
    // Iterates over a copy because a callback may destroy a port; the contains check skips ports
    // that went away during the loop.
    const QList<Port*> ports = m_ports;
    for (Port* port : ports) {
        if (m_ports.contains(port)) {
            port->Deliver(event, entry);
        }
    }
}

void FakeMachine::ApplyServices(const QMap<QString, QList<RegistryEntry>>& services)
{
    // Diffs each class as a multiset: with [A, B] before and [B, C] after, gone ends as [A] and
    // added as [C], so A is terminated and then C matched. m_services already holds the new state,
    // so callbacks that query see it.
    const QMap<QString, QList<RegistryEntry>> before = m_services;
    m_services = services;
    // Classes from both sides, so a class dropped entirely has all its entries terminated.
    QStringList classes = before.keys() + services.keys();
    classes.removeDuplicates();
    for (const QString& className : classes) {
        QList<RegistryEntry> gone = before.value(className);
        QList<RegistryEntry> added;
        for (const RegistryEntry& entry : services.value(className)) {
            if (!gone.removeOne(entry)) {
                added.append(entry);
            }
        }
        for (const RegistryEntry& entry : gone) {
            Deliver(ServiceEvent::Terminated, entry);
        }
        for (const RegistryEntry& entry : added) {
            Deliver(ServiceEvent::Matched, entry);
        }
    }
}

int FakeMachine::GetMatchingServices(const QString& className, QList<RegistryEntry>* services) const
{
    if (!services) {
        return EINVAL;
    }
    // Cleared first, so a failing call leaves the caller's list empty.
    services->clear();
    if (const int error = m_matchingErrors.value(className)) {
        return error;
    }
    *services = m_services.value(className);
    if (className == kDisplayConnect) {
        for (const FakeDisplay& display : m_displays) {
            // Displays come after whatever services were set for the class, each as an entry of
            // the display class with the display's properties and children.
            services->append({kDisplayConnect, display.properties, display.children});
        }
    }
    return 0;
}

std::unique_ptr<NotificationPort> FakeMachine::CreateNotificationPort()
{
    if (m_portFails) {
        return nullptr;
    }
    return std::make_unique<Port>(this);
}

// --- displays

void FakeMachine::SetDisplays(const QList<FakeDisplay>& displays)
{
    // Classifies each display by id: new ones get AddFlag, missing ones RemoveFlag, and changed
    // ones MovedFlag when the top-left moves and SetModeFlag for any other difference. Display 1
    // going from (0,0,1440,900) to (100,0,1440,900), for example, reports MovedFlag only;
    // identical displays report nothing.
    QList<QPair<quint32, quint32>> changes;
    for (const FakeDisplay& display : displays) {
        auto old = std::find_if(m_displays.cbegin(), m_displays.cend(),
                                [&](const FakeDisplay& d) { return d.id == display.id; });
        if (old == m_displays.cend()) {
            changes.append({display.id, AddFlag});
        } else if (!(*old == display)) {
            quint32 flags = 0;
            if (old->geometry.topLeft() != display.geometry.topLeft()) {
                flags |= MovedFlag;
            }
            if (old->geometry.size() != display.geometry.size() ||
                old->hasMode != display.hasMode || old->properties != display.properties ||
                old->children != display.children || old->name != display.name) {
                flags |= SetModeFlag;
            }
            changes.append({display.id, flags});
        }
    }
    for (const FakeDisplay& old : m_displays) {
        const bool kept = std::any_of(displays.cbegin(), displays.cend(),
                                      [&](const FakeDisplay& d) { return d.id == old.id; });
        if (!kept) {
            changes.append({old.id, RemoveFlag});
        }
    }
    // No change at all means no callbacks and no refresh.
    if (changes.isEmpty()) {
        return;
    }
    for (const auto& change : changes) {
        // Every change is announced with BeginConfigurationFlag while the old displays are still
        // in place, then reported again with its real flags after they are replaced.
        CallReconfiguration(change.first, BeginConfigurationFlag);
    }
    m_displays = displays;
    for (const auto& change : changes) {
        CallReconfiguration(change.first, change.second);
    }
    // Several SetDisplays calls before the event loop runs share one queued refresh; until it
    // runs, Screens() keeps returning the old snapshot.
    if (m_settlePending) {
        return;
    }
    m_settlePending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the refresh, so a display change made from within it schedules
            // another.
            m_settlePending = false;
            ChangeScreenArray();
        },
        Qt::QueuedConnection);
}

void FakeMachine::Reconfigure(quint32 display, quint32 flags)
{
    // Calls the reconfiguration callbacks without changing any display.
    CallReconfiguration(display, flags);
}

void FakeMachine::ChangeScreenArray(bool notify)
{
    // Builds a new shared list, so snapshots handed out earlier keep their old contents.
    m_screens = Snapshot();
    if (notify) {
        CallScreenParametersObservers();
    }
}

void FakeMachine::SetDisplayErrors(int countError, int listError)
{
    // Nonzero values make OnlineDisplayCount and OnlineDisplays fail with those codes.
    m_countError = countError;
    m_listError = listError;
}

ScreenArray FakeMachine::Snapshot() const
{
    auto screens = std::make_shared<QList<ScreenInfo>>();
    for (const FakeDisplay& display : m_displays) {
        // Only displays with a current mode become screens: two displays, one of them without a
        // mode, give an online count of 2 but one screen.
        if (display.hasMode) {
            screens->append({display.id, display.name, display.geometry});
        }
    }
    return screens;
}

int FakeMachine::OnlineDisplayCount(quint32* count)
{
    // On error the count is left unwritten.
    if (m_countError) {
        return m_countError;
    }
    *count = static_cast<quint32>(m_displays.size());
    return 0;
}

int FakeMachine::OnlineDisplays(quint32 max, QVector<quint32>* displays)
{
    displays->clear();
    if (m_listError) {
        return m_listError;
    }
    for (const FakeDisplay& display : m_displays) {
        // Keeps the first max ids in display order; a max of 0 gives an empty list.
        if (static_cast<quint32>(displays->size()) < max) {
            displays->append(display.id);
        }
    }
    return 0;
}

bool FakeMachine::HasCurrentMode(quint32 display)
{
    return std::any_of(m_displays.cbegin(), m_displays.cend(),
                       [&](const FakeDisplay& d) { return d.id == display && d.hasMode; });
}

ScreenArray FakeMachine::Screens()
{
    return m_screens;
}

// --- windows

void FakeMachine::SetWindows(const QList<WindowInfo>& windows)
{
    // Locked like the other lists that worker threads read.
    std::lock_guard<std::mutex> lock(m_systemMutex);
    m_windows = windows;
}

void FakeMachine::SetBundleIdentifier(qint64 pid, const QString& bundleId)
{
    std::lock_guard<std::mutex> lock(m_systemMutex);
    m_bundles.insert(pid, bundleId);
}

QList<WindowInfo> FakeMachine::OnScreenWindows()
{
    std::lock_guard<std::mutex> lock(m_systemMutex);
    return m_windows;
}

QString FakeMachine::BundleIdentifier(qint64 pid)
{
    std::lock_guard<std::mutex> lock(m_systemMutex);
    return m_bundles.value(pid);
}

void FakeMachine::SetSharingType(void* view, SharingType type)
{
    m_sharing.insert(view, type);
}

SharingType FakeMachine::GetSharingType(void* view)
{
    // A view never set reads as ReadOnly.
    return m_sharing.value(view, SharingType::ReadOnly);
}

// --- privacy

void FakeMachine::SetTrusted(bool trusted, bool trustedAfterPrompt)
{
    m_trusted = trusted;
    m_trustedAfterPrompt = trustedAfterPrompt;
}

void FakeMachine::SetScreenCapture(FakeCapture preflight, bool requestAnswer)
{
    m_capture = preflight;
    m_captureRequestAnswer = requestAnswer;
}

void FakeMachine::SetFileResult(const QByteArray& path, int error)
{
    m_files.insert(path, error);
}

void FakeMachine::ClearFileResults()
{
    m_files.clear();
}

bool FakeMachine::IsProcessTrusted(bool prompt)
{
    // Without a prompt the current trust is returned; a prompt is counted in m_trustPrompts and
    // answers with the after-prompt setting.
    if (!prompt) {
        return m_trusted;
    }
    ++m_trustPrompts;
    return m_trustedAfterPrompt;
}

std::function<bool()> FakeMachine::LookupFunction(const QByteArray& symbol,
                                                  const QByteArray& libraryPath)
{
    Q_UNUSED(libraryPath)
    if (m_capture == FakeCapture::Absent) {
        return {};
    }
    // The functions answer from the machine's state at the time of the call, so a
    // permission revoked later is seen by a function looked up earlier.
    QPointer<FakeMachine> self(this);
    if (symbol == "CGPreflightScreenCaptureAccess") {
        // Reads m_capture at each call; once the machine is destroyed the answer is false.
        return [self] { return self && self->m_capture == FakeCapture::Granted; };
    }
    if (symbol == "CGRequestScreenCaptureAccess") {
        return [self] {
            if (!self) {
                return false;
            }
            // Each request is counted and answered with the scripted request answer, which leaves
            // m_capture unchanged.
            ++self->m_captureRequests;
            return self->m_captureRequestAnswer;
        };
    }
    return {};
}

void FakeMachine::RunResetTool(const QString& program, const QStringList& arguments)
{
    // Runs nothing; only records the program followed by its arguments.
    m_resetToolRuns.append(QStringList{program} + arguments);
}

int FakeMachine::ProbeOpen(const QByteArray& path)
{
    // A scripted result for the exact path wins; otherwise the real file is tried: 0 when it
    // opens, EACCES when it exists but does not open, ENOENT when it is absent.
    const auto it = m_files.constFind(path);
    if (it != m_files.constEnd()) {
        return *it;
    }
    QFile file(QString::fromUtf8(path));
    if (file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    return QFileInfo::exists(file.fileName()) ? EACCES : ENOENT;
}

// --- system

void FakeMachine::SetUname(bool ok, const QString& sysname, const QString& release)
{
    m_unameOk = ok;
    m_sysname = sysname;
    m_release = release;
}

void FakeMachine::SetHardwareModel(const QString& model)
{
    m_hardwareModel = model;
}

void FakeMachine::SetUserHome(const QString& home)
{
    m_userHome = home;
}

void FakeMachine::SetCpuid(quint32 leaf, const CpuidRegisters& registers)
{
    m_cpuid.insert(leaf, registers);
}

void FakeMachine::ClearCpuid()
{
    m_cpuid.clear();
}

void FakeMachine::SetCpuTexts(const QByteArray& hypervisor, const QByteArray& brand)
{
    // The hypervisor text fills EBX, ECX and EDX of leaf 0x40000000, four bytes each:
    // "ABCDEFGHIJKL" gives EBX 0x44434241. Text past 12 bytes is dropped, and shorter text is
    // padded with zero bytes.
    const QByteArray vendor = hypervisor.left(12);
    m_cpuid.insert(0x40000000u, {0x40000001u, Word(vendor, 0), Word(vendor, 4), Word(vendor, 8)});
    if (brand.isEmpty()) {
        return;
    }
    // The brand text, cut at 48 bytes, fills 16 bytes per leaf across three leaves; with no brand
    // those leaves keep what they held.
    const QByteArray text = brand.left(48);
    m_cpuid.insert(0x80000000u, {0x80000008u, 0, 0, 0});
    for (int i = 0; i < 3; ++i) {
        const int base = i * 16;
        m_cpuid.insert(0x80000002u + i, {Word(text, base), Word(text, base + 4),
                                         Word(text, base + 8), Word(text, base + 12)});
    }
}

bool FakeMachine::Uname(QString* sysname, QString* release)
{
    if (!m_unameOk) {
        return false;
    }
    if (sysname) {
        *sysname = m_sysname;
    }
    if (release) {
        *release = m_release;
    }
    return true;
}

QString FakeMachine::HardwareModel()
{
    return m_hardwareModel;
}

QString FakeMachine::UserHomeFromDatabase()
{
    return m_userHome;
}

CpuidRegisters FakeMachine::Cpuid(quint32 leaf, quint32 subleaf)
{
    // The subleaf is ignored, and a leaf never set returns all-zero registers.
    Q_UNUSED(subleaf)
    return m_cpuid.value(leaf);
}

bool FakeMachine::OpenAddress(const QString& address)
{
    m_opened.append(address);
    return true;
}

void FakeMachine::SetProcesses(const QList<ProcessInfo>& processes)
{
    std::lock_guard<std::mutex> lock(m_systemMutex);
    m_processes = processes;
}

QStringList FakeMachine::DisplayExtensions()
{
    std::lock_guard<std::mutex> lock(m_systemMutex);
    return m_displayExtensions;
}

QList<qint64> FakeMachine::ClientPids()
{
    std::lock_guard<std::mutex> lock(m_systemMutex);
    return m_displayClients;
}

QList<ProcessInfo> FakeMachine::Processes()
{
    std::lock_guard<std::mutex> lock(m_systemMutex);
    return m_processes;
}

QByteArray FakeMachine::MediaGraph()
{
    std::lock_guard<std::mutex> lock(m_systemMutex);
    return m_mediaGraph;
}

QList<DisplayServer> FakeMachine::LocalDisplayServers()
{
    std::lock_guard<std::mutex> lock(m_systemMutex);
    return m_displayServers;
}

void FakeMachine::SetMediaGraph(const QByteArray& dump)
{
    std::lock_guard<std::mutex> lock(m_systemMutex);
    m_mediaGraph = dump;
}

QList<ListeningSocket> FakeMachine::ListeningTcp(const std::function<bool(quint16)>& wanted)
{
    // Copied under the lock and filtered outside it, so a predicate that calls back into the
    // machine does not block on the non-recursive mutex.
    QList<ListeningSocket> listening;
    {
        std::lock_guard<std::mutex> lock(m_systemMutex);
        listening = m_listening;
    }
    QList<ListeningSocket> sockets;
    for (const ListeningSocket& socket : qAsConst(listening)) {
        if (wanted(socket.port)) {
            sockets.append(socket);
        }
    }
    return sockets;
}

void FakeMachine::SetPciVendors(const QStringList& vendors)
{
    m_pciVendors = vendors;
}

void FakeMachine::SetListening(const QList<ListeningSocket>& sockets)
{
    std::lock_guard<std::mutex> lock(m_systemMutex);
    m_listening = sockets;
}

void FakeMachine::SetDisplayExtensions(const QStringList& names)
{
    std::lock_guard<std::mutex> lock(m_systemMutex);
    m_displayExtensions = names;
}

void FakeMachine::SetOwnProcess(const OwnProcessInfo& own)
{
    std::lock_guard<std::mutex> lock(m_ownMutex);
    m_ownProcess = own;
}

OwnProcessInfo FakeMachine::OwnProcess()
{
    {
        std::lock_guard<std::mutex> lock(m_ownMutex);
        // A scripted own-process wins; otherwise the real process is read, after the lock is
        // released.
        if (m_ownProcess) {
            return *m_ownProcess;
        }
    }
    return LinuxSystem().OwnProcess();
}

bool FakeMachine::HasCompositor()
{
    return LinuxWindowServer().HasCompositor();
}

void FakeMachine::SetSessionType(const QString& type)
{
    m_sessionType = type;
}

void FakeMachine::SetCaptureDatabase(bool present)
{
    m_captureDatabase = present;
}

// --- machine file

bool FakeMachine::LoadFile(const QString& path)
{
    QFile file(path);
    // On a read or parse failure the machine keeps its previous state.
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "[os] machine file cannot be read:" << path;
        return false;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        qWarning() << "[os] machine file is not a JSON object:" << path << error.errorString();
        return false;
    }
    const QJsonObject machine = document.object();

    const QJsonValue uname = machine.value(QStringLiteral("uname"));
    const QJsonObject unameObject = uname.toObject();
    // An absent "uname" succeeds with the default texts; any value other than an object, such as
    // null or false, makes Uname fail.
    SetUname(uname.isUndefined() || uname.isObject(),
             unameObject.value(QStringLiteral("sysname")).toString(QStringLiteral("Darwin")),
             unameObject.value(QStringLiteral("release")).toString(QStringLiteral("22.6.0")));
    m_hardwareModel = machine.value(QStringLiteral("hardwareModel")).toString();
    m_userHome = machine.value(QStringLiteral("userHome")).toString();

    // Cleared first so leaves from an earlier load do not survive; the CPU texts are written next,
    // and explicit "cpuid" entries, keyed like "0x1", override them.
    m_cpuid.clear();
    const QJsonObject cpu = machine.value(QStringLiteral("cpu")).toObject();
    SetCpuTexts(cpu.value(QStringLiteral("hypervisor")).toString().toLatin1(),
                cpu.value(QStringLiteral("brand")).toString().toLatin1());
    const QJsonObject cpuid = machine.value(QStringLiteral("cpuid")).toObject();
    for (auto it = cpuid.begin(); it != cpuid.end(); ++it) {
        const QJsonArray values = it.value().toArray();
        // Missing array items read as 0, so ["0x1"] sets EAX only.
        m_cpuid.insert(it.key().toUInt(nullptr, 0),
                       {NumberFromJson(values.at(0)), NumberFromJson(values.at(1)),
                        NumberFromJson(values.at(2)), NumberFromJson(values.at(3))});
    }

    const QJsonObject privacy = machine.value(QStringLiteral("privacy")).toObject();
    // Absent keys default to granted: both accessibility answers are true.
    SetTrusted(privacy.value(QStringLiteral("accessibility")).toBool(true),
               privacy.value(QStringLiteral("accessibilityAfterPrompt")).toBool(true));
    const QString capture = privacy.value(QStringLiteral("screenCapture")).toString();
    // Only "absent" and "denied" are recognised; any other text, or none, means Granted.
    SetScreenCapture(capture == QLatin1String("absent")   ? FakeCapture::Absent
                     : capture == QLatin1String("denied") ? FakeCapture::Denied
                                                          : FakeCapture::Granted,
                     privacy.value(QStringLiteral("screenCaptureRequest")).toBool(true));
    m_files.clear();
    const QJsonObject files = privacy.value(QStringLiteral("files")).toObject();
    for (auto it = files.begin(); it != files.end(); ++it) {
        // Each path maps to a code from ErrnoFromJson, such as "EACCES", or "ok" for 0.
        m_files.insert(it.key().toUtf8(), ErrnoFromJson(it.value()));
    }

    m_captureDatabase = privacy.value(QStringLiteral("captureDatabase")).toBool(true);

    {
        // The processes' part is read from the monitors' worker threads.
        std::lock_guard<std::mutex> lock(m_systemMutex);
        m_processes.clear();
        for (const QJsonValue value : machine.value(QStringLiteral("processes")).toArray()) {
            const QJsonObject object = value.toObject();
            ProcessInfo process;
            process.pid = static_cast<qint64>(object.value(QStringLiteral("pid")).toDouble());
            process.name = object.value(QStringLiteral("name")).toString();
            process.executable = object.value(QStringLiteral("executable")).toString();
            process.program = object.value(QStringLiteral("program")).toString();
            for (const QJsonValue argument : object.value(QStringLiteral("arguments")).toArray()) {
                process.arguments << argument.toString();
            }
            m_processes.append(process);
        }
        const QJsonValue graph = machine.value(QStringLiteral("mediaGraph"));
        // An array is stored re-serialised as JSON text; anything else means no media server
        // answers.
        m_mediaGraph = graph.isArray() ? QJsonDocument(graph.toArray()).toJson() : QByteArray();
        m_sessionType = machine.value(QStringLiteral("session")).toString(QStringLiteral("x11"));
        m_displayServers.clear();
        for (const QJsonValue value : machine.value(QStringLiteral("displayServers")).toArray()) {
            const QJsonObject object = value.toObject();
            m_displayServers.append(
                {object.value(QStringLiteral("display")).toString(),
                 static_cast<qint64>(object.value(QStringLiteral("pid")).toDouble())});
        }
        m_displayClients.clear();
        for (const QJsonValue value : machine.value(QStringLiteral("displayClients")).toArray()) {
            m_displayClients << static_cast<qint64>(value.toDouble());
        }
        m_pciVendors.clear();
        for (const QJsonValue value : machine.value(QStringLiteral("pciVendors")).toArray()) {
            m_pciVendors << value.toString();
        }
        m_listening.clear();
        for (const QJsonValue value : machine.value(QStringLiteral("listening")).toArray()) {
            const QJsonObject object = value.toObject();
            m_listening.append(
                {static_cast<quint16>(object.value(QStringLiteral("port")).toInt()),
                 static_cast<qint64>(object.value(QStringLiteral("pid")).toDouble())});
        }
        m_displayExtensions.clear();
        for (const QJsonValue value :
             machine.value(QStringLiteral("displayExtensions")).toArray()) {
            m_displayExtensions << value.toString();
        }
    }
    // Without the key the scripted value is dropped, so OwnProcess reads the real process again.
    if (machine.contains(QStringLiteral("ownProcess"))) {
        const QJsonObject object = machine.value(QStringLiteral("ownProcess")).toObject();
        const auto texts = [&object](const char* key) {
            QStringList list;
            for (const QJsonValue value : object.value(QLatin1String(key)).toArray()) {
                list << value.toString();
            }
            return list;
        };
        OwnProcessInfo own;
        own.startEnvironment = texts("environment");
        own.preloadList = texts("preload");
        own.tracerPid = static_cast<qint64>(object.value(QStringLiteral("tracerPid")).toDouble());
        own.mappedCode = texts("mapped");
        own.uidMap = object.value(QStringLiteral("uidMap")).toString();
        SetOwnProcess(own);
    } else {
        std::lock_guard<std::mutex> lock(m_ownMutex);
        m_ownProcess.reset();
    }

    {
        std::lock_guard<std::mutex> lock(m_systemMutex);
        m_windows.clear();
        m_bundles.clear();
        // A bundle is recorded only when non-empty; windows sharing a pid keep the last bundle
        // given.
        for (const QJsonValue value : machine.value(QStringLiteral("windows")).toArray()) {
            const QJsonObject window = value.toObject();
            const qint64 pid = static_cast<qint64>(window.value(QStringLiteral("pid")).toDouble());
            m_windows.append({window.value(QStringLiteral("owner")).toString(), pid});
            const QString bundle = window.value(QStringLiteral("bundle")).toString();
            if (!bundle.isEmpty()) {
                m_bundles.insert(pid, bundle);
            }
        }
    }

    // Displays before devices: the device monitor looks at the displays when a device
    // arrives, and must see those that came in the same change of the file.
    QList<FakeDisplay> displays;
    // Displays without a four-number geometry are placed left to right after the previous display:
    // two such displays get (0,0,1440,900) and (1440,0,1440,900).
    int x = 0;
    for (const QJsonValue value : machine.value(QStringLiteral("displays")).toArray()) {
        const QJsonObject object = value.toObject();
        FakeDisplay display;
        display.id = NumberFromJson(object.value(QStringLiteral("id")));
        // A display has a mode unless "mode" is false.
        display.hasMode = object.value(QStringLiteral("mode")).toBool(true);
        display.name = object.value(QStringLiteral("name")).toString();
        const QJsonArray geometry = object.value(QStringLiteral("geometry")).toArray();
        display.geometry = geometry.size() == 4
                               ? QRect(geometry.at(0).toInt(), geometry.at(1).toInt(),
                                       geometry.at(2).toInt(), geometry.at(3).toInt())
                               : QRect(x, 0, 1440, 900);
        x = display.geometry.right() + 1;
        display.properties =
            PropertiesFromJson(object.value(QStringLiteral("properties")).toObject());
        for (const QJsonValue child : object.value(QStringLiteral("children")).toArray()) {
            display.children.append(EntryFromJson(QString(), child.toObject()));
        }
        displays.append(display);
    }
    SetDisplays(displays);

    QMap<QString, QList<RegistryEntry>> services;
    const QJsonObject registry = machine.value(QStringLiteral("registry")).toObject();
    for (auto it = registry.begin(); it != registry.end(); ++it) {
        // Indexing creates the class even for an empty array.
        QList<RegistryEntry>& entries = services[it.key()];
        for (const QJsonValue value : it.value().toArray()) {
            entries.append(EntryFromJson(it.key(), value.toObject()));
        }
    }
    // Classes missing from the file lose all their entries, each delivered as Terminated.
    ApplyServices(services);
    return true;
}

bool FakeMachine::WatchFile(const QString& path)
{
    m_watchedFile = QFileInfo(path).absoluteFilePath();
    m_watcher.addPath(QFileInfo(m_watchedFile).absolutePath());
    m_watcher.addPath(m_watchedFile);
    // The watch stays in place even when this first load fails, so a corrected file is read later.
    return LoadFile(m_watchedFile);
}

void FakeMachine::OnFileChanged()
{
    // While the file is missing, whether mid-replace or deleted, the last loaded state stays.
    if (m_watchedFile.isEmpty() || !QFileInfo::exists(m_watchedFile)) {
        return;
    }
    // Replacing the file by renaming drops it from the watch list; add it again.
    if (!m_watcher.files().contains(m_watchedFile)) {
        m_watcher.addPath(m_watchedFile);
    }
    LoadFile(m_watchedFile);
}

} // namespace os

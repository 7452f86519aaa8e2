/*
 * Reads catalogue JSON files into lookup tables and answers which running processes are capturing
 * the display now. Load only adds to the tables, so the built-in file and any further files
 * combine, and a later program entry for the same executable replaces the earlier name.
 * CapturingNow joins three signals: readers of screen-cast nodes that ScreenCastConsumers finds in
 * a media-server dump, listeners on ports that IsRemoteDesktopPort accepts, and processes whose
 * program and arguments satisfy a Rule through Matches. DisplayName then picks the name reported
 * for each. ServedDisplay answers separately from the extension table.
 */
#include "anti/CaptureCatalogue.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtDebug>

namespace anti {

namespace {

// A catalogue is a short hand-written list; anything larger is not one.
constexpr qint64 kMaxCatalogueBytes = 1024 * 1024;
// The kernel keeps this many characters of a process's short name.
constexpr int kShortNameLength = 15;

// Whether a short name (comm) is the listed name, as cut by the kernel.
bool SameShortName(const QString& listed, const QString& shortName)
{
    // The listed name is cut to the kernel's 15 characters before a case-blind compare, so a
    // listed "ScreenRecorderTool" (18 characters) becomes "ScreenRecorderT" and matches the short
    // name "screenrecordert". An empty short name never matches.
    return !shortName.isEmpty() &&
           listed.left(kShortNameLength).compare(shortName, Qt::CaseInsensitive) == 0;
}

// Lower-case texts of a JSON array; false when it is not an array of texts. A missing value
// is an empty list when `optional`.
bool TextList(const QJsonValue& value, QStringList* texts, bool optional = false)
{
    // A missing key counts as an empty list only for optional fields; a present null or other
    // non-array value still fails below.
    if (optional && value.isUndefined()) {
        return true;
    }
    if (!value.isArray()) {
        return false;
    }
    // One non-text or empty item fails the whole list. Items appended before it stay in `texts`,
    // which is why each caller discards its target when this returns false.
    for (const QJsonValue item : value.toArray()) {
        if (!item.isString() || item.toString().isEmpty()) {
            return false;
        }
        texts->append(item.toString().toLower());
    }
    return true;
}

// A property of a media-server object's info, as text.
QString Prop(const QJsonObject& object, const char* key)
{
    // Each missing level yields an empty object, so an absent property ends as an empty string.
    const QJsonValue value = object.value(QStringLiteral("info"))
                                 .toObject()
                                 .value(QStringLiteral("props"))
                                 .toObject()
                                 .value(QLatin1String(key));
    // Numbers arrive as doubles; going through qint64 keeps ids whole. For example, 1234567
    // becomes "1234567" rather than the exponent form that QString::number gives a double.
    return value.isDouble() ? QString::number(static_cast<qint64>(value.toDouble()))
                            : value.toString();
}

} // namespace

const char CaptureCatalogue::kBuiltIn[] = ":/Pavlune/capture/clients.json";
const char CaptureCatalogue::kUnknownReader[] = "screen-cast reader";
const char CaptureCatalogue::kUnknownScreenshot[] = "screenshot program";

bool CaptureCatalogue::Load(const QString& path)
{
    QFile file(path);
    // The size is checked only after a successful open, which is how the warning tells "too large"
    // apart from an open error.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxCatalogueBytes) {
        qWarning().noquote() << "capture catalogue not read:" << path
                             << (file.isOpen() ? QStringLiteral("too large") : file.errorString());
        return false;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    // Invalid JSON, or a top level that is not an object, rejects the file before anything is
    // added, so the tables stay as they were.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        qWarning().noquote() << "capture catalogue not read:" << path << "is no JSON object"
                             << error.errorString();
        return false;
    }
    const QJsonObject catalogue = document.object();
    int skipped = 0;
    // A missing or non-array section iterates nothing. An entry that is not an object reads as
    // empty strings and is counted as skipped.
    for (const QJsonValue value : catalogue.value(QStringLiteral("programs")).toArray()) {
        const QString executable = value.toObject().value(QStringLiteral("executable")).toString();
        const QString name = value.toObject().value(QStringLiteral("name")).toString();
        // Only bare executable names are accepted, since lookups key on a name and never on a
        // path.
        if (executable.isEmpty() || executable.contains(QLatin1Char('/')) || name.isEmpty()) {
            ++skipped;
            continue;
        }
        // Keys are lower case so DisplayName can look up without regard to case; inserting an
        // existing key replaces its name.
        m_programs.insert(executable.toLower(), name);
    }
    for (const QJsonValue value : catalogue.value(QStringLiteral("captureArguments")).toArray()) {
        const QJsonObject object = value.toObject();
        Rule rule;
        const QJsonValue after = object.value(QStringLiteral("after"));
        const QJsonValue pipeline = object.value(QStringLiteral("pipeline"));
        // A rule is kept only when programs is a non-empty text list, words and prefixes are
        // absent or text lists, after is absent or text, and pipeline is absent or a boolean.
        if (!TextList(object.value(QStringLiteral("programs")), &rule.programs) ||
            rule.programs.isEmpty() ||
            !TextList(object.value(QStringLiteral("words")), &rule.words, true) ||
            !TextList(object.value(QStringLiteral("prefixes")), &rule.prefixes, true) ||
            !(after.isUndefined() || after.isString()) ||
            !(pipeline.isUndefined() || pipeline.isBool()) ||
            // "Any program" with nothing to look for would accuse every process.
            (rule.programs.contains(QStringLiteral("*")) && rule.words.isEmpty() &&
             rule.prefixes.isEmpty())) {
            ++skipped;
            continue;
        }
        // An absent after becomes an empty string, which Matches reads as no after. It is
        // lower-cased because arguments are compared lower-cased.
        rule.after = after.toString().toLower();
        rule.pipeline = pipeline.toBool();
        m_rules.append(rule);
    }
    // The sources are parsed into a local list so that a malformed list adds none of its items; a
    // present but malformed list counts as one skipped entry.
    QStringList sources;
    if (catalogue.contains(QStringLiteral("screenCastSources"))) {
        if (TextList(catalogue.value(QStringLiteral("screenCastSources")), &sources)) {
            m_castSources += sources;
        } else {
            ++skipped;
        }
    }
    for (const QJsonValue value : catalogue.value(QStringLiteral("remoteDesktopPorts")).toArray()) {
        // toInt(-1) turns a missing or non-numeric bound into -1, which the check below rejects.
        // For example, {"from": 4000} gives to = -1 < 4000 and is skipped, while {"from": 4000,
        // "to": 4010} is kept.
        const int from = value.toObject().value(QStringLiteral("from")).toInt(-1);
        const int to = value.toObject().value(QStringLiteral("to")).toInt(-1);
        // These bounds make the quint16 casts below exact.
        if (from < 1 || to < from || to > 65535) {
            ++skipped;
            continue;
        }
        m_remotePorts.append({static_cast<quint16>(from), static_cast<quint16>(to)});
    }
    for (const QJsonValue value : catalogue.value(QStringLiteral("displayExtensions")).toArray()) {
        // Extensions are kept as written, unlike executables, so ServedDisplay matches them
        // case-sensitively.
        const QString extension = value.toObject().value(QStringLiteral("extension")).toString();
        const QString name = value.toObject().value(QStringLiteral("name")).toString();
        if (extension.isEmpty() || name.isEmpty()) {
            ++skipped;
            continue;
        }
        m_servedBy.insert(extension, name);
    }
    if (skipped > 0) {
        qWarning().noquote() << "capture catalogue" << path << ": skipped" << skipped
                             << "entries of the wrong shape";
    }
    // Success means the file was read; it holds even when every entry was skipped.
    return true;
}

QString CaptureCatalogue::DisplayName(const QString& executable, const QString& shortName) const
{
    // The exact executable lookup wins. When it fails and there is no short name, there is nothing
    // else to try.
    const QString byExecutable = m_programs.value(executable.toLower());
    if (!byExecutable.isEmpty() || shortName.isEmpty()) {
        return byExecutable;
    }
    // This is a linear scan over every catalogued name. The hash's order is unspecified, so when
    // two names share their first 15 characters, either may be returned.
    for (auto it = m_programs.cbegin(); it != m_programs.cend(); ++it) {
        if (SameShortName(it.key(), shortName)) {
            return it.value();
        }
    }
    return QString();
}

bool CaptureCatalogue::IsProgram(const QString& listed, const os::ProcessInfo& process)
{
    // "*" matches any process; otherwise the executable name is compared without regard to case,
    // or the short name is compared after the kernel-style cut.
    return listed == QLatin1String("*") ||
           listed.compare(process.executable, Qt::CaseInsensitive) == 0 ||
           SameShortName(listed, process.name);
}

bool CaptureCatalogue::Matches(const Rule& rule, const os::ProcessInfo& process)
{
    if (!std::any_of(rule.programs.cbegin(), rule.programs.cend(),
                     [&](const QString& listed) { return IsProgram(listed, process); })) {
        return false;
    }
    // Without words or prefixes, matching the program is enough.
    if (rule.words.isEmpty() && rule.prefixes.isEmpty()) {
        return true;
    }
    const QStringList& arguments = process.arguments;
    // Pipeline rules consult only words; after and prefixes are not looked at here.
    if (rule.pipeline) {
        // A pipeline may come as one argument or as many; only a real one has elements.
        const QString text = arguments.join(QLatin1Char(' '));
        // Text without '!' is not a pipeline, so a lone word in it does not count.
        if (!text.contains(QLatin1Char('!'))) {
            return false;
        }
        for (const QString& element : text.split(QLatin1Char('!'))) {
            // Only the element's name before its first space counts, e.g. " srcx opt=1 " gives
            // "srcx". It is lower-cased to compare with the lower-case words.
            const QString first = element.trimmed().section(QLatin1Char(' '), 0, 0).toLower();
            if (rule.words.contains(first)) {
                return true;
            }
        }
        return false;
    }
    for (int i = 0; i < arguments.size(); ++i) {
        const QString argument = arguments.at(i).toLower();
        // With after set, only the argument right after it is tested. For example, with after "-f"
        // and arguments ["-f", "grab"], the rule matches when "grab" is a word. Whole-argument
        // words and prefixes are then not tried, which the continue enforces.
        if (!rule.after.isEmpty()) {
            if (argument == rule.after && i + 1 < arguments.size() &&
                rule.words.contains(arguments.at(i + 1).toLower())) {
                return true;
            }
            continue;
        }
        if (rule.words.contains(argument)) {
            return true;
        }
        // This is the text after the first '=', empty when there is none, so "--src=screen:0"
        // matches the prefix "screen" through its value.
        const QString value = argument.section(QLatin1Char('='), 1);
        for (const QString& prefix : rule.prefixes) {
            // Both sides are lower case: prefixes from Load, the argument from above.
            if (argument.startsWith(prefix) || value.startsWith(prefix)) {
                return true;
            }
        }
    }
    return false;
}

QMap<qint64, QString>
CaptureCatalogue::CapturingNow(const QList<os::ProcessInfo>& processes,
                               const QByteArray& mediaGraph,
                               const QList<os::ListeningSocket>& sockets) const
{
    // ScreenCastConsumers reports an unidentified reader as pid 0.
    QSet<qint64> consumers = ScreenCastConsumers(mediaGraph);
    QMap<qint64, QString> capturing;
    // Pid 0 is taken out so it is never matched against a process, and is reported once under key
    // 0 instead.
    if (consumers.remove(0)) {
        capturing.insert(0, QString::fromLatin1(kUnknownReader));
    }
    // Whatever listens where remote desktops do serves the screen, under any name.
    for (const os::ListeningSocket& socket : sockets) {
        if (!IsRemoteDesktopPort(socket.port)) {
            continue;
        }
        // A known owner joins the consumers and is named through the process list below, so an
        // owner pid absent from `processes` gets no entry. An unknown owner is keyed by the
        // negated port, e.g. port 4000 as -4000, which is below 0 and so apart from key 0 and from
        // any positive pid.
        if (socket.pid > 0) {
            consumers.insert(socket.pid);
        } else {
            capturing.insert(-static_cast<qint64>(socket.port),
                             QStringLiteral("remote desktop on port %1").arg(socket.port));
        }
    }
    // A process is reported when any rule matches it, or when it reads a cast or owns a
    // remote-desktop listener.
    for (const os::ProcessInfo& process : processes) {
        const bool byArguments =
            std::any_of(m_rules.cbegin(), m_rules.cend(),
                        [&](const Rule& rule) { return Matches(rule, process); });
        if (!byArguments && !consumers.contains(process.pid)) {
            continue;
        }
        const QString listed = DisplayName(process.executable, process.name);
        // The catalogue's name wins; an uncatalogued process is reported by its own process name.
        capturing.insert(process.pid, listed.isEmpty() ? process.name : listed);
    }
    // QMap orders its keys, so port entries come first, then the unknown reader, then pids.
    return capturing;
}

bool CaptureCatalogue::IsRemoteDesktopPort(quint16 port) const
{
    // Ranges are inclusive at both ends, e.g. 4000 to 4010 accepts both 4000 and 4010.
    return std::any_of(m_remotePorts.cbegin(), m_remotePorts.cend(), [port](const auto& range) {
        return port >= range.first && port <= range.second;
    });
}

QString CaptureCatalogue::ServedDisplay(const QStringList& extensions) const
{
    // The first extension, in the caller's order, that has an exact, case-sensitive entry decides.
    for (const QString& extension : extensions) {
        const QString name = m_servedBy.value(extension);
        if (!name.isEmpty()) {
            return name;
        }
    }
    return QString();
}

// Three passes are made over the dump, since nodes refer to clients and links refer to nodes, and
// the dump's order is not relied on. Clients give server-seen pids, nodes give cast sources and
// video readers, and links join the two.
QSet<qint64> CaptureCatalogue::ScreenCastConsumers(const QByteArray& mediaGraph) const
{
    QSet<qint64> consumers;
    if (mediaGraph.isEmpty()) {
        return consumers;
    }
    // Text that is not a JSON array parses to an empty array, giving no consumers.
    const QJsonArray objects = QJsonDocument::fromJson(mediaGraph).array();
    // Video sources that are screen casts, by the names the compositor's side gives them.
    QSet<qint64> castSources;
    QHash<qint64, qint64> readers; // video input stream node -> its client's pid (0: unknown)
    // The pid the server itself saw on each client's connection: a client cannot choose it.
    QHash<qint64, qint64> clientPids;
    for (const QJsonValue value : objects) {
        const QJsonObject object = value.toObject();
        if (object.value(QStringLiteral("type")).toString() == "PipeWire:Interface:Client") {
            bool ok = false;
            // The pid is taken only when it parses as a positive number; a client without one is
            // simply absent from clientPids, and a missing client id is keyed as -1.
            const qint64 pid = Prop(object, "pipewire.sec.pid").toLongLong(&ok);
            if (ok && pid > 0) {
                clientPids.insert(
                    static_cast<qint64>(object.value(QStringLiteral("id")).toDouble(-1)), pid);
            }
        }
    }
    for (const QJsonValue value : objects) {
        const QJsonObject object = value.toObject();
        if (object.value(QStringLiteral("type")).toString() != "PipeWire:Interface:Node") {
            continue;
        }
        const qint64 id = static_cast<qint64>(object.value(QStringLiteral("id")).toDouble(-1));
        const QString mediaClass = Prop(object, "media.class");
        // A portal offers the cast as a video source (wlroots' portal); GNOME's and KDE's
        // compositors as an output stream of their own.
        if (mediaClass == QLatin1String("Video/Source") ||
            mediaClass == QLatin1String("Stream/Output/Video")) {
            // The four name properties are joined and lower-cased. A source counts when any
            // catalogued fragment, already lower case from Load, appears anywhere in them.
            const QString names =
                QStringList{Prop(object, "node.name"), Prop(object, "media.name"),
                            Prop(object, "application.name"), Prop(object, "node.description")}
                    .join(QLatin1Char(' '))
                    .toLower();
            for (const QString& source : m_castSources) {
                if (names.contains(source)) {
                    castSources.insert(id);
                    break;
                }
            }
        } else if (mediaClass == QLatin1String("Stream/Input/Video")) {
            bool known = false;
            // A reader's pid is the one the server recorded for its client. When the client id is
            // unparsable or has no recorded pid, the lookup gives 0.
            const qint64 client = Prop(object, "client.id").toLongLong(&known);
            qint64 pid = known ? clientPids.value(client) : 0;
            // Only then is the node's own claimed process id used; negative or unparsable values
            // become 0, meaning an unknown reader.
            if (pid == 0) {
                pid = qMax<qint64>(0, Prop(object, "application.process.id").toLongLong());
            }
            readers.insert(id, pid);
        }
    }
    for (const QJsonValue value : objects) {
        const QJsonObject object = value.toObject();
        if (object.value(QStringLiteral("type")).toString() != "PipeWire:Interface:Link") {
            continue;
        }
        const QJsonObject info = object.value(QStringLiteral("info")).toObject();
        const qint64 output =
            static_cast<qint64>(info.value(QStringLiteral("output-node-id")).toDouble(-1));
        const qint64 input =
            static_cast<qint64>(info.value(QStringLiteral("input-node-id")).toDouble(-1));
        // A link from a cast source into a reader adds that reader's pid, 0 included; links
        // touching other nodes are ignored.
        if (castSources.contains(output) && readers.contains(input)) {
            consumers.insert(readers.value(input));
        }
    }
    return consumers;
}

} // namespace anti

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

// Lower-case texts of a JSON array; false when it is not an array of texts.
bool TextList(const QJsonValue& value, QStringList* texts)
{
    if (!value.isArray()) {
        return false;
    }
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
    const QJsonValue value = object.value(QStringLiteral("info"))
                                 .toObject()
                                 .value(QStringLiteral("props"))
                                 .toObject()
                                 .value(QLatin1String(key));
    return value.isDouble() ? QString::number(static_cast<qint64>(value.toDouble()))
                            : value.toString();
}

} // namespace

const char CaptureCatalogue::kBuiltIn[] = ":/Pavlune/capture/clients.json";

bool CaptureCatalogue::Load(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxCatalogueBytes) {
        qWarning().noquote() << "capture catalogue not read:" << path
                             << (file.isOpen() ? QStringLiteral("too large") : file.errorString());
        return false;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        qWarning().noquote() << "capture catalogue not read:" << path << "is no JSON object"
                             << error.errorString();
        return false;
    }
    const QJsonObject catalogue = document.object();
    int skipped = 0;
    for (const QJsonValue value : catalogue.value(QStringLiteral("programs")).toArray()) {
        const QString executable = value.toObject().value(QStringLiteral("executable")).toString();
        const QString name = value.toObject().value(QStringLiteral("name")).toString();
        if (executable.isEmpty() || executable.contains(QLatin1Char('/')) || name.isEmpty()) {
            ++skipped;
            continue;
        }
        m_programs.insert(executable.toLower(), name);
    }
    for (const QJsonValue value : catalogue.value(QStringLiteral("captureArguments")).toArray()) {
        Rule rule;
        if (!TextList(value.toObject().value(QStringLiteral("programs")), &rule.programs) ||
            rule.programs.isEmpty() ||
            !TextList(value.toObject().value(QStringLiteral("words")), &rule.words)) {
            ++skipped;
            continue;
        }
        m_rules.append(rule);
    }
    QStringList sources;
    if (catalogue.contains(QStringLiteral("screenCastSources"))) {
        if (TextList(catalogue.value(QStringLiteral("screenCastSources")), &sources)) {
            m_castSources += sources;
        } else {
            ++skipped;
        }
    }
    if (skipped > 0) {
        qWarning().noquote() << "capture catalogue" << path << ": skipped" << skipped
                             << "entries of the wrong shape";
    }
    return true;
}

QString CaptureCatalogue::DisplayName(const QString& executable) const
{
    return m_programs.value(executable.toLower());
}

bool CaptureCatalogue::Matches(const Rule& rule, const os::ProcessInfo& process) const
{
    const QString program =
        (process.executable.isEmpty() ? process.name : process.executable).toLower();
    if (!rule.programs.contains(program)) {
        return false;
    }
    if (rule.words.isEmpty()) {
        return true;
    }
    // A pipeline may come as one argument ("ximagesrc ! videoconvert ! ..."), so each
    // argument is looked at word by word.
    static const QRegularExpression separators(QStringLiteral("[\\s!]+"));
    for (const QString& argument : process.arguments) {
        for (const QString& word : argument.split(separators, Qt::SkipEmptyParts)) {
            if (rule.words.contains(word.toLower())) {
                return true;
            }
        }
    }
    return false;
}

QMap<qint64, QString> CaptureCatalogue::CapturingNow(const QList<os::ProcessInfo>& processes,
                                                     const QByteArray& mediaGraph) const
{
    const QSet<qint64> consumers = ScreenCastConsumers(mediaGraph);
    QMap<qint64, QString> capturing;
    for (const os::ProcessInfo& process : processes) {
        const bool byArguments =
            std::any_of(m_rules.cbegin(), m_rules.cend(),
                        [&](const Rule& rule) { return Matches(rule, process); });
        if (!byArguments && !consumers.contains(process.pid)) {
            continue;
        }
        const QString listed =
            DisplayName(process.executable.isEmpty() ? process.name : process.executable);
        capturing.insert(process.pid, listed.isEmpty() ? process.name : listed);
    }
    return capturing;
}

QSet<qint64> CaptureCatalogue::ScreenCastConsumers(const QByteArray& mediaGraph) const
{
    QSet<qint64> consumers;
    if (mediaGraph.isEmpty()) {
        return consumers;
    }
    const QJsonArray objects = QJsonDocument::fromJson(mediaGraph).array();
    // Video sources that are screen casts, by the names the compositor's side gives them.
    QSet<qint64> castSources;
    QHash<qint64, qint64> readers; // video input stream node -> its client's pid
    for (const QJsonValue value : objects) {
        const QJsonObject object = value.toObject();
        if (object.value(QStringLiteral("type")).toString() != "PipeWire:Interface:Node") {
            continue;
        }
        const qint64 id = static_cast<qint64>(object.value(QStringLiteral("id")).toDouble(-1));
        const QString mediaClass = Prop(object, "media.class");
        if (mediaClass == QLatin1String("Video/Source")) {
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
            bool ok = false;
            const qint64 pid = Prop(object, "application.process.id").toLongLong(&ok);
            if (ok && pid > 0) {
                readers.insert(id, pid);
            }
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
        if (castSources.contains(output) && readers.contains(input)) {
            consumers.insert(readers.value(input));
        }
    }
    return consumers;
}

} // namespace anti

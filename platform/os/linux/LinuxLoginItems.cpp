// Implementation notes: the login items are the XDG autostart entries, one "*.desktop"
// file each, in $XDG_CONFIG_HOME/autostart (~/.config/autostart by default). An entry
// resolves to the program its Exec line starts (looked up on PATH when it names no
// folder, links resolved); entries marked Hidden, which the autostart rules treat as
// deleted, and entries whose program does not exist do not resolve. The folder has no
// order, so entries are listed by file name and "first" means nothing here. The running
// program's location comes from /proc/self/exe.

#include "platform/os/LoginItems.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtDebug>

namespace os {

namespace {

const char kGroup[] = "[Desktop Entry]";

// Undoes the escapes of a desktop entry's string value.
QString UnescapeValue(const QString& value)
{
    QString out;
    out.reserve(value.size());
    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            out += c;
            continue;
        }
        const QChar next = value.at(++i);
        switch (next.unicode()) {
        case 's':
            out += QLatin1Char(' ');
            break;
        case 'n':
            out += QLatin1Char('\n');
            break;
        case 't':
            out += QLatin1Char('\t');
            break;
        case 'r':
            out += QLatin1Char('\r');
            break;
        default:
            out += next;
            break;
        }
    }
    return out;
}

// The first argument of an Exec line: the program. Quoted arguments keep their spaces and
// take a backslash before '"', '`', '$' and '\'; "%%" stands for '%'.
QString ExecProgram(const QString& exec)
{
    int i = 0;
    while (i < exec.size() && exec.at(i).isSpace()) {
        ++i;
    }
    QString program;
    if (i < exec.size() && exec.at(i) == QLatin1Char('"')) {
        for (++i; i < exec.size() && exec.at(i) != QLatin1Char('"'); ++i) {
            if (exec.at(i) == QLatin1Char('\\') && i + 1 < exec.size()) {
                ++i;
            }
            program += exec.at(i);
        }
    } else {
        for (; i < exec.size() && !exec.at(i).isSpace(); ++i) {
            program += exec.at(i);
        }
    }
    return program.replace(QStringLiteral("%%"), QStringLiteral("%"));
}

// The Exec line's program as an argument that survives both levels of escaping.
QString QuoteProgram(const QString& location)
{
    QString quoted;
    for (const QChar c : location) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
            c == QLatin1Char('\\')) {
            quoted += QLatin1Char('\\');
        }
        quoted += c;
    }
    quoted = QLatin1Char('"') + quoted + QLatin1Char('"');
    // The value level: backslashes doubled, '%' is the field-code marker.
    return quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
        .replace(QLatin1Char('%'), QStringLiteral("%%"));
}

// A file name for an entry, kept to characters every desktop accepts.
QString EntryBaseName(const QString& location)
{
    QString name = QFileInfo(location).fileName();
    for (QChar& c : name) {
        if (!c.isLetterOrNumber() && c != QLatin1Char('-') && c != QLatin1Char('_') &&
            c != QLatin1Char('.')) {
            c = QLatin1Char('_');
        }
    }
    return name.isEmpty() ? QStringLiteral("program") : name;
}

class LinuxLoginItems final : public LoginItems
{
public:
    explicit LinuxLoginItems(const QString& dir) : m_dir(dir) {}

    QList<LoginItem> Snapshot() const override
    {
        QList<LoginItem> items;
        const QDir dir(m_dir);
        const QStringList names =
            dir.entryList({QStringLiteral("*.desktop")}, QDir::Files, QDir::Name);
        for (const QString& name : names) {
            items.append(LoginItem{dir.filePath(name)});
        }
        return items;
    }

    QString Resolve(const LoginItem& item) const override
    {
        QFile file(item.id);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            return QString();
        }
        bool inGroup = false;
        bool hidden = false;
        QString exec;
        while (!file.atEnd()) {
            const QString line = QString::fromUtf8(file.readLine()).trimmed();
            if (line.startsWith(QLatin1Char('['))) {
                inGroup = line == QLatin1String(kGroup);
                continue;
            }
            const int equals = line.indexOf(QLatin1Char('='));
            if (!inGroup || equals <= 0 || line.startsWith(QLatin1Char('#'))) {
                continue;
            }
            const QString key = line.left(equals).trimmed();
            const QString value = UnescapeValue(line.mid(equals + 1).trimmed());
            if (key == QLatin1String("Exec")) {
                exec = value;
            } else if (key == QLatin1String("Hidden")) {
                hidden = value == QLatin1String("true");
            }
        }
        if (hidden) {
            return QString();
        }
        QString program = ExecProgram(exec);
        if (!program.contains(QLatin1Char('/'))) {
            program = program.isEmpty() ? QString() : QStandardPaths::findExecutable(program);
        } else if (QDir::isRelativePath(program)) {
            // Exec lines must name programs absolutely; a relative one has no fixed meaning.
            return QString();
        }
        return program.isEmpty() ? QString() : QFileInfo(program).canonicalFilePath();
    }

    bool InsertFirst(const QString& location) override
    {
        const QString base = EntryBaseName(location);
        QString path = m_dir + QLatin1Char('/') + base + QStringLiteral(".desktop");
        // Another copy's entry may carry the same name; it stays and ours goes beside it.
        for (int n = 2; QFileInfo::exists(path); ++n) {
            path = QStringLiteral("%1/%2-%3.desktop").arg(m_dir, base).arg(n);
        }
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            qWarning().noquote() << "[os] cannot write the autostart entry" << path;
            return false;
        }
        const QString content =
            QStringLiteral("%1\nType=Application\nName=%2\nExec=%3\n"
                           "Terminal=false\nX-GNOME-Autostart-enabled=true\n")
                .arg(QLatin1String(kGroup), QFileInfo(location).fileName(), QuoteProgram(location));
        file.write(content.toUtf8());
        return file.commit();
    }

    bool Remove(const LoginItem& item) override
    {
        if (QFileInfo(item.id).absolutePath() != QFileInfo(m_dir).absoluteFilePath()) {
            return false;
        }
        return QFile::remove(item.id);
    }

private:
    QString m_dir;
};

} // namespace

std::unique_ptr<LoginItems> LoginItems::Open()
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (config.isEmpty()) {
        return nullptr;
    }
    const QString dir = config + QStringLiteral("/autostart");
    if (!QDir().mkpath(dir)) {
        qWarning().noquote() << "[os] no autostart folder at" << dir;
        return nullptr;
    }
    return std::make_unique<LinuxLoginItems>(dir);
}

QString LoginItems::CurrentProgram()
{
    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    if (!program.isEmpty() || !QCoreApplication::instance()) {
        return program;
    }
    return QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
}

} // namespace os

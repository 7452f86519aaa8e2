#include "anti/TamperCheck.h"

#include <algorithm>

#include <QDir>
#include <QRegularExpression>
#include <QSet>

namespace anti {

namespace {

// The loader takes code from these before anything else, or from anywhere they name.
const char* const kLoaderVariables[] = {"LD_PRELOAD", "LD_AUDIT", "LD_LIBRARY_PATH"};

// Folders only root can write on a Debian or Ubuntu system, where the loader finds libraries.
const char* const kSystemFolders[] = {"/usr/lib/",    "/usr/lib32/", "/usr/lib64/",
                                      "/usr/libx32/", "/lib/",       "/lib32/",
                                      "/lib64/",      "/libx32/",    "/usr/local/lib/"};

// At most this many names in one log line: a flood must not flood the log.
constexpr int kMostNamed = 8;

QString Named(const QStringList& names)
{
    QString text = names.mid(0, kMostNamed).join(QStringLiteral(", "));
    if (names.size() > kMostNamed) {
        text += QStringLiteral(" and %1 more").arg(names.size() - kMostNamed);
    }
    return text;
}

bool InFolder(const QString& path, const QString& folder)
{
    QString prefix = QDir::cleanPath(folder);
    if (!prefix.endsWith(QLatin1Char('/'))) {
        prefix += QLatin1Char('/');
    }
    return path.startsWith(prefix);
}

} // namespace

QList<TamperCheck::Finding> TamperCheck::Check(const os::OwnProcessInfo& process,
                                               const QStringList& refusedLaunch,
                                               const QStringList& programFolders)
{
    QList<Finding> findings;

    QStringList forced;
    for (const QString& entry : process.startEnvironment) {
        const QString name = entry.section(QLatin1Char('='), 0, 0);
        const QString value = entry.section(QLatin1Char('='), 1);
        for (const char* variable : kLoaderVariables) {
            // An empty value loads nothing.
            if (name == QLatin1String(variable) && !value.trimmed().isEmpty()) {
                forced << entry;
            }
        }
    }
    if (!process.preloadList.isEmpty()) {
        forced << QStringLiteral("/etc/ld.so.preload: ") +
                      process.preloadList.join(QLatin1Char(' '));
    }
    if (!forced.isEmpty()) {
        findings.append({QStringLiteral("preload"), Named(forced)});
    }

    if (process.tracerPid > 0) {
        findings.append({QStringLiteral("debugger"),
                         QStringLiteral("traced by process %1").arg(process.tracerPid)});
    }

    // The files the loader was told to force in, by base name (values are lists separated by
    // colons or white space).
    QSet<QString> forcedFiles;
    static const QRegularExpression separators(QStringLiteral("[\\s:=]+"));
    for (const QString& text : qAsConst(forced)) {
        for (const QString& item : text.split(separators, Qt::SkipEmptyParts)) {
            forcedFiles.insert(item.section(QLatin1Char('/'), -1));
        }
    }
    QStringList foreign;
    for (const QString& path : process.mappedCode) {
        bool known = std::any_of(
            std::begin(kSystemFolders), std::end(kSystemFolders),
            [&path](const char* folder) { return path.startsWith(QLatin1String(folder)); });
        for (const QString& folder : programFolders) {
            known = known || (!folder.isEmpty() && InFolder(path, folder));
        }
        // A library the loader was told to force in is that finding's, not a second one.
        const QString name = path.section(QLatin1Char('/'), -1).section(QLatin1Char(' '), 0, 0);
        if (!known && !forcedFiles.contains(name)) {
            foreign << path;
        }
    }
    if (!foreign.isEmpty()) {
        findings.append({QStringLiteral("foreign code"), Named(foreign)});
    }

    // Inside a user namespace of their own a student's debugger may attach to the client and
    // other files may be mounted over the system's.
    const QString map = process.uidMap.simplified();
    if (!map.isEmpty() && map != QLatin1String("0 0 4294967295")) {
        findings.append({QStringLiteral("user namespace"), QStringLiteral("uid map: ") + map});
    }

    if (!refusedLaunch.isEmpty()) {
        findings.append({QStringLiteral("launch settings"), Named(refusedLaunch)});
    }
    return findings;
}

} // namespace anti

#include "framework/FileHelper.h"

#include <mutex>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

namespace gui {

QString s_appName;

namespace {

QString MakePath(const QString& path)
{
    QDir().mkpath(path);
    return path;
}

// The data folder holds the login token, the logs and the reports: its owner's alone. Made
// so once per process, also when an earlier version left it open to others.
QString MakePrivatePath(const QString& path)
{
    // Any thread may ask for the data folder.
    static std::mutex s_mutex;
    static QString s_secured;
    MakePath(path);
    std::lock_guard<std::mutex> lock(s_mutex);
    if (s_secured != path &&
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        s_secured = path;
    }
    return path;
}

} // namespace

void PathHelper::SetAppName(const QString& name)
{
    s_appName = name;
}

QString PathHelper::GetAppName()
{
    return s_appName.isEmpty() ? QCoreApplication::applicationName() : s_appName;
}

QString PathHelper::GetAppDataPath()
{
    const QString location = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (s_appName.isEmpty()) {
        return location;
    }
    // Before the application object exists Qt knows no application name, so its
    // location is the bare data folder; the start-up code already needs the directory.
    if (QCoreApplication::applicationName().isEmpty()) {
        return MakePrivatePath(location + QLatin1Char('/') + s_appName);
    }
    // Qt's name may differ from ours (in case, for instance); use our name beside it so
    // the directory stays the one found before the application object existed.
    if (!location.endsWith(s_appName, Qt::CaseSensitive)) {
        return MakePrivatePath(QFileInfo(location).path() + QLatin1Char('/') + s_appName);
    }
    return location;
}

QString PathHelper::GenerateFile(const QString& name, const QString& dir)
{
    const QString base = dir.isEmpty() ? GetAppDataPath() : dir;
    return base + QLatin1Char('/') + name;
}

QString PathHelper::GeneratePath(const QString& name, const QString& dir)
{
    return MakePath(GenerateFile(name, dir));
}

QString PathHelper::GetAppPath()
{
    // Also asked for before the application object exists (translations, certificates),
    // when applicationDirPath() has nothing to go on.
    QString dir;
    if (QCoreApplication::instance()) {
        dir = QCoreApplication::applicationDirPath();
    } else {
        const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
        if (!exe.isEmpty()) {
            dir = QFileInfo(exe).path();
        }
    }
    return ResourcesBeside(dir);
}

QString PathHelper::ResourcesBeside(const QString& programDir)
{
    const QString bundled = programDir + QStringLiteral("/../Resources");
    if (QFileInfo(bundled).isDir()) {
        return bundled;
    }
    // Installed: the program in <prefix>/bin, what it reads in <prefix>/share/<name>.
    return programDir + QStringLiteral("/../share/") + QStringLiteral(LUMETRA_APP_NAME);
}

QString PathHelper::GetResourcesPath()
{
    return GetAppPath();
}

QString PathHelper::GetTempPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::TempLocation);
}

QString PathHelper::CreateNewName(const QString& path, QString& fullPath)
{
    const QFileInfo info(path);
    const QDir dir = info.absoluteDir();
    const QString base = info.completeBaseName();
    const QString suffix = info.suffix();
    QString name;
    for (int n = 1;; ++n) {
        name = base + QStringLiteral("(%1)").arg(n);
        if (!suffix.isEmpty()) {
            name += QLatin1Char('.') + suffix;
        }
        if (!dir.exists(name)) {
            break;
        }
    }
    fullPath = dir.absoluteFilePath(name);
    return name;
}

QString PathHelper::SafeFileName(const QUrl& url, const QString& fallback)
{
    const QString path = url.path(QUrl::FullyDecoded);
    QString name;
    for (const QChar c : path.mid(path.lastIndexOf(QLatin1Char('/')) + 1)) {
        const ushort code = c.unicode();
        if ((code < 128 && c.isLetterOrNumber()) || c == QLatin1Char('.') ||
            c == QLatin1Char('-') || c == QLatin1Char('_')) {
            name += c;
        }
    }
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // Short enough for any file system, with room for what callers add (".part").
    const QString suffix = dot < 0 ? QString() : name.mid(dot + 1).left(16);
    QString base = (dot < 0 ? name : name.left(dot)).left(80);
    // No hidden file, and nothing that means a folder ("." or "..").
    while (base.startsWith(QLatin1Char('.'))) {
        base.remove(0, 1);
    }
    if (base.isEmpty()) {
        base = fallback;
    }
    return suffix.isEmpty() ? base : base + QLatin1Char('.') + suffix;
}

QString FileHelper::GetCacertFilePath()
{
    return PathHelper::GenerateFile(QString::fromLatin1(CA_FILE), PathHelper::GetResourcesPath());
}

} // namespace gui

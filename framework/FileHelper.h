#pragma once

#include <QString>

class QUrl;

namespace gui {

// The application name set at start-up; empty until then.
extern QString s_appName;

// The HTTP layer's certificate bundle, kept in the resource directory.
inline constexpr char CA_FILE[] = "cacert.pem";

// The application's own places. All static; the only state is s_appName.
class PathHelper
{
public:
    static void SetAppName(const QString& name);
    // s_appName, or Qt's application name while it is empty.
    static QString GetAppName();

    // The writable application-data location with s_appName as last component,
    // created if missing. Also works before the Qt application object exists.
    static QString GetAppDataPath();

    // dir + "/" + name; an empty dir means GetAppDataPath(). Creates nothing.
    static QString GenerateFile(const QString& name, const QString& dir = QString());
    // Like GenerateFile, and creates that directory with all missing parents.
    static QString GeneratePath(const QString& name, const QString& dir = QString());

    // Executable directory + "/../Resources" (a build tree), else, where that does not
    // exist, + "/../share/lumetra" (an installed program); not normalised.
    static QString GetAppPath();
    // The same for a program in `programDir`.
    static QString ResourcesBeside(const QString& programDir);
    static QString GetResourcesPath();
    static QString GetTempPath();

    // For an existing file: the first free name "base(n).suffix" in its directory,
    // n counting from 1. fullPath receives the absolute path of that name.
    static QString CreateNewName(const QString& path, QString& fullPath);

    // A file name for what the address names: the last segment of its path (never its
    // query), keeping only letters, digits, ".", "-" and "_" and no leading dot; `fallback`
    // with the address's extension when no name is left. Never a path of its own, and at
    // most 97 characters.
    static QString SafeFileName(const QUrl& url, const QString& fallback);
};

class FileHelper
{
public:
    static QString GetCacertFilePath();
};

} // namespace gui

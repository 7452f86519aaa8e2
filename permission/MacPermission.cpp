#include "permission/MacPermission.h"

#include <cerrno>
#include <functional>
#include <mutex>

#include <QDir>
#include <QtDebug>

#include "platform/os/Privacy.h"
#include "platform/os/System.h"

namespace {

const QByteArray kCoreGraphics =
    QByteArrayLiteral("/System/Library/Frameworks/CoreGraphics.framework/CoreGraphics");

std::function<bool()> LoadPreflightScreenCaptureAccess()
{
    static std::function<bool()> proc;
    static std::once_flag onceToken;
    std::call_once(onceToken, [] {
        proc = os::Privacy::Instance()->LookupFunction("CGPreflightScreenCaptureAccess",
                                                       kCoreGraphics);
    });
    return proc;
}

std::function<bool()> LoadRequestScreenCaptureAccess()
{
    static std::function<bool()> proc;
    static std::once_flag onceToken;
    std::call_once(onceToken, [] {
        proc =
            os::Privacy::Instance()->LookupFunction("CGRequestScreenCaptureAccess", kCoreGraphics);
    });
    return proc;
}

int MacOSMajorVersion()
{
    static const int macos_major_version = [] {
        QString sysname;
        QString release;
        const bool ok = os::System::Instance()->Uname(&sysname, &release);
        return permission::detail::MacOSMajorVersionFrom(ok, sysname, release);
    }();
    return macos_major_version;
}

QString qstringToNsstring_Safe(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    if (text.isEmpty() || utf8.isEmpty()) {
        return QString();
    }
    return QString::fromUtf8(utf8);
}

QString HomeFolder()
{
    // A sandboxed process's home is its container; the probe needs the user's real one.
    if (qEnvironmentVariableIsSet("APP_SANDBOX_CONTAINER_ID")) {
        return os::System::Instance()->UserHomeFromDatabase();
    }
    return QDir::homePath();
}

MacPermissionStatus CheckAllFiles()
{
    if (!os::Privacy::Instance()->GuardsFiles()) {
        return Authorized;
    }
    const QString home = HomeFolder();
    const QStringList paths{
        QDir(home).filePath(QStringLiteral("Library/Safari/CloudTabs.db")),
        QDir(home).filePath(QStringLiteral("Library/Safari/Bookmarks.plist")),
        QStringLiteral("/Library/Application Support/com.apple.TCC/TCC.db"),
        QStringLiteral("/Library/Preferences/com.apple.TimeMachine.plist"),
    };
    MacPermissionStatus status = NotDetermined;
    for (const QString& path : paths) {
        const int error = os::Privacy::Instance()->ProbeOpen(path.toUtf8());
        if (error == 0) {
            return Authorized;
        }
        if (error == EPERM || error == EACCES) {
            status = Denied;
        }
    }
    return status;
}

MacPermissionStatus CheckAccessibility(bool prompt)
{
    os::Privacy* privacy = os::Privacy::Instance();
    bool trusted = privacy->IsProcessTrusted(false);
    if (!trusted && prompt) {
        trusted = privacy->IsProcessTrusted(true);
    }
    const MacPermissionStatus status = trusted ? Authorized : Denied;
    qInfo() << "[macOS] Permission for accessibility:"
            << (status == Authorized ? "granted" : "denied");
    return status;
}

MacPermissionStatus CheckScreenCapture(bool prompt)
{
    MacPermissionStatus status = Authorized; // a system without the functions has no gate
    if (const std::function<bool()> preflight = LoadPreflightScreenCaptureAccess()) {
        status = preflight() ? Authorized : Denied;
        if (status == Denied && prompt) {
            const std::function<bool()> request = LoadRequestScreenCaptureAccess();
            status = request && request() ? Authorized : Denied;
        }
    }
    qInfo() << "[macOS] Permission for screen capture :"
            << (status == Authorized ? "granted" : "denied");
    return status;
}

void ResetPermission(const char* service, const QString& bundleId)
{
    os::Privacy::Instance()->RunResetTool(
        QStringLiteral("/usr/bin/tccutil"),
        {QStringLiteral("reset"), QString::fromLatin1(service), qstringToNsstring_Safe(bundleId)});
}

} // namespace

namespace permission::detail {

int MacOSMajorVersionFrom(bool unameOk, const QString& sysname, const QString& release)
{
    if (!unameOk) {
        qCritical() << "uname";
        return 10;
    }
    if (sysname != QLatin1String("Darwin")) {
        qCritical().noquote() << "unexpected uname sysname" << sysname;
        return 10;
    }
    const int dot = release.indexOf(QLatin1Char('.'));
    bool digits = dot > 0 && dot <= 4;
    for (int i = 0; digits && i < dot; ++i) {
        digits = release.at(i) >= QLatin1Char('0') && release.at(i) <= QLatin1Char('9');
    }
    if (!digits) {
        qCritical().noquote() << "could not parse uname release" << release;
        return 10;
    }
    const int darwin = release.leftRef(dot).toInt();
    return darwin >= 20 ? darwin - 9 : 10;
}

} // namespace permission::detail

MacPermissionStatus CheckPermissionWithPrompt(MacPermissionType type, bool prompt)
{
    switch (type) {
    case AllFiles:
        return CheckAllFiles();
    case Accessibility:
        return CheckAccessibility(prompt);
    case ScreenCapture:
        return CheckScreenCapture(prompt);
    }
    return NotDetermined;
}

void OpenMacOSPrivacyPreferences(MacPermissionType type)
{
    const char* anchor = nullptr;
    switch (type) {
    case AllFiles:
        anchor = "Privacy_AllFiles";
        break;
    case Accessibility:
        anchor = "Privacy_Accessibility";
        break;
    case ScreenCapture:
        anchor = "Privacy_ScreenCapture";
        break;
    }
    if (!anchor) {
        return;
    }
    // macOS 13 renamed the settings pane.
    const QString pane = MacOSMajorVersion() >= 13
                             ? QStringLiteral("com.apple.settings.PrivacySecurity.extension")
                             : QStringLiteral("com.apple.preference.security");
    os::System::Instance()->OpenAddress(QStringLiteral("x-apple.systempreferences:") + pane +
                                        QLatin1Char('?') + QLatin1String(anchor));
}

void ResetAccessibilityPermission(const QString& bundleId)
{
    ResetPermission("Accessibility", bundleId);
}

void ResetScreenCapturePermission(const QString& bundleId)
{
    ResetPermission("ScreenCapture", bundleId);
}

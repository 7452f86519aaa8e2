/*
 * Application object of the client: it strips risky launch settings before Qt starts, puts the
 * system configuration layer over the user's, sets up the embedded browser, and chooses between a
 * stored sign-in and the login dialog before opening the main window. SanitizeLaunch runs before
 * the object exists, and its refused items come back through SetRefusedLaunch, to be passed on to
 * the software monitor when CreateMainWindow starts monitoring. Init needs the configuration from
 * InitConfig, and Release shuts down the API and both monitors.
 */
#include "app/MyApp.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QtDebug>

#include "anti/DeviceNotifyManager.h"
#include "anti/SoftwareManager.h"
#include "api/Api.h"
#include "api/LoginDialog.h"
#include "app/UpdateDialog.h"
#include "framework/ConfigFile.h"
#include "framework/FileHelper.h"
#include "framework/LagProbe.h"
#include "framework/SignalManager.h"
#include "framework/WidgetHelper.h"
#include "main/MainWindow.h"
#include "platform/browser/QCefConfig.h"
#include "platform/browser/QCefContext.h"

namespace {

const char kNoLogin[] = "-nologin";

} // namespace

// The keys passed to SetSystemLayer together with the system configuration file; whether the
// user's file may override them depends on the build.
const QStringList MyApp::kDeploymentKeys{
    QStringLiteral("Debug/DebugMode"),   QStringLiteral("Debug/Domain"),
    QStringLiteral("Debug/WebUrl"),      QStringLiteral("Debug/DevToolsMd5"),
    QStringLiteral("Test/DownloadUrl"),  QStringLiteral("Web/TrustedOrigins"),
};

MyApp::MyApp(int& argc, char** argv) : gui::Application(argc, argv) {}

QString MyApp::SystemConfigFile()
{
#ifdef LUMETRA_USER_DEPLOYMENT_SETTINGS
    // Only builds with user deployment settings let the environment name another system file.
    const QString test = qEnvironmentVariable("LUMETRA_SYSTEM_CONFIG");
    if (!test.isEmpty()) {
        return test;
    }
#endif
    return QStringLiteral("/etc/lumetra/global.ini");
}

QStringList MyApp::SanitizeLaunch(int& argc, char** argv)
{
    // Qt's own command-line options (besides those that choose the window system or load
    // plugins), which it takes with one dash or two.
    static const QStringList kQtOptions{
        QStringLiteral("style"),         QStringLiteral("stylesheet"),
        QStringLiteral("widgetcount"),   QStringLiteral("reverse"),
        QStringLiteral("session"),       QStringLiteral("qwindowgeometry"),
        QStringLiteral("qwindowicon"),   QStringLiteral("qwindowtitle"),
        QStringLiteral("display"),       QStringLiteral("geometry"),
        QStringLiteral("title"),         QStringLiteral("name"),
        QStringLiteral("visual"),        QStringLiteral("nograb"),
        QStringLiteral("dograb"),        QStringLiteral("sync"),
        QStringLiteral("qmljsdebugger"), QStringLiteral("testability"),
    };
    QStringList refused;
    // Variables that load plugins into Qt or write TLS key material are removed, and their names
    // are recorded as refused.
    for (const char* name : {"QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH",
                             "QT_QPA_GENERIC_PLUGINS", "SSLKEYLOGFILE"}) {
        if (qEnvironmentVariableIsSet(name)) {
            refused << QString::fromLatin1(name);
            qunsetenv(name);
        }
    }
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    const QString system = platform.section(QLatin1Char(':'), 0, 0);
    // A platform is kept only when its name before any ':' options is xcb or begins with wayland:
    // "xcb:foo" and "wayland-egl" stay, while "offscreen" is removed. An unset variable is never
    // refused.
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM") && system != QLatin1String("xcb") &&
        !system.startsWith(QLatin1String("wayland"))) {
        refused << QStringLiteral("QT_QPA_PLATFORM=") + platform;
        qunsetenv("QT_QPA_PLATFORM");
    }
    // With no program name there is nothing to compact.
    if (argc < 1) {
        return refused;
    }
    // argv[0] always stays; kept is the slot for the next kept argument, so the array is compacted
    // in place.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        // Qt takes its options with one dash or two.
        const QString option = (argument.startsWith(QLatin1String("--")) ? argument.mid(1)
                                                                         : argument)
                                   .section(QLatin1Char('='), 0, 0);
        if (option == QLatin1String("-platform") ||
            option == QLatin1String("-platformpluginpath") ||
            option == QLatin1String("-platformtheme") || option == QLatin1String("-plugin")) {
            refused << argument;
            // Without '=' the value is the next argument, so "-platform offscreen" removes both
            // words.
            if (!argument.contains(QLatin1Char('=')) && i + 1 < argc) {
                refused << QString::fromLocal8Bit(argv[++i]);
            }
            continue;
        }
        // Two dashes and no option of Qt's: a switch for the browser engine, which takes its
        // switches from the client alone.
        if (argument.startsWith(QLatin1String("--")) && argument.size() > 2 &&
            !kQtOptions.contains(option.mid(1)) && argument != QLatin1String("--nologin")) {
            refused << argument;
            continue;
        }
        argv[kept++] = argv[i];
    }
    // argc is a reference and argv is rewritten, so Qt and the browser engine see only the kept
    // arguments. The closing null lands inside the original array, since kept never exceeds the
    // original count.
    argc = kept;
    argv[argc] = nullptr;
    return refused;
}

void MyApp::SetRefusedLaunch(const QStringList& refused)
{
    m_refusedLaunch = refused;
}

bool MyApp::InitConfig()
{
    // The base configuration must be ready before the system layer is put over it.
    if (!gui::Application::InitConfig()) {
        return false;
    }
#ifdef LUMETRA_USER_DEPLOYMENT_SETTINGS
    const bool userMayOverride = true;
#else
    const bool userMayOverride = false;
#endif
    // User overrides of the deployment keys are allowed only in builds with user deployment
    // settings.
    GetGlobalConfig()->SetSystemLayer(SystemConfigFile(), kDeploymentKeys, userMayOverride);
    return true;
}

MyApp::~MyApp()
{
    delete m_cefConfig;
    delete m_cefContext;
}

void MyApp::PreInit()
{
#ifdef LUMETRA_USER_DEPLOYMENT_SETTINGS
    // Benchmarks measure how late the UI thread answers, from the start on.
    gui::LagProbe::StartFromEnvironment(this);
#endif
    Q_INIT_RESOURCE(resources);
    m_themeFile = QStringLiteral(":/Pavlune/theme/default.qss");
    m_localeFile = QStringLiteral(":/Pavlune/locale/zh-CN.ini");
    gui::ShadowHelper::SetShadowImage(QStringLiteral(":/Pavlune/icons/control/shadow.png"), 24);
}

bool MyApp::Init(int argc, char** argv)
{
    Api::Init();
    SignalManager::Instance();
    // A forced update ends start-up before the browser is set up.
    if (UpdateDialog::Check() == UpdateDialog::ForceUpdate) {
        qCritical("Must Update!");
        return false;
    }

    gui::ConfigFile* config = GetGlobalConfig();
    config->SetDefault(QStringLiteral("App"), QStringLiteral("HardwareAcceleration"), false);
    config->SetDefault(QStringLiteral("App"), QStringLiteral("VideoRate"), 30);
    // Origins besides the web address's own whose pages may use the bridge, comma-separated.
    config->SetDefault(QStringLiteral("Web"), QStringLiteral("TrustedOrigins"), QString());

    qInfo("begin cef");
    m_cefConfig = new QCefConfig();
    m_cefConfig->setUserAgent(
        QStringLiteral("%1/%2 (pc;windows;cef)").arg(QStringLiteral(LUMETRA_APP_NAME),
                                                     QStringLiteral(LUMETRA_VERSION)));
    m_cefConfig->setLogLevel(0);
    m_cefConfig->setBridgeObjectName(QStringLiteral("CallBridge"));
    m_cefConfig->setRemoteDebuggingPort(0);
    m_cefConfig->setBackgroundColor(Qt::white);
    m_cefConfig->setWindowlessRenderingEnabled(false);
    // With hardware acceleration off by default, these three switches are added unless the
    // configuration turns it on.
    if (!config->Get(QStringLiteral("App"), QStringLiteral("HardwareAcceleration")).toBool()) {
        m_cefConfig->addCommandLineSwitch(QStringLiteral("disable-gpu"));
        m_cefConfig->addCommandLineSwitch(QStringLiteral("disable-gpu-compositing"));
        m_cefConfig->addCommandLineSwitch(QStringLiteral("enable-software-rendering"));
    }
    // On wherever it can run; off only where it cannot, and the log says why.
    const QString blocker = SandboxBlocker(::geteuid());
    if (blocker.isEmpty()) {
        qInfo("browser sandbox on");
    } else {
        qInfo().noquote() << "browser sandbox off:" << blocker;
    }
    // The sandbox is disabled exactly when SandboxBlocker names a reason.
    m_cefConfig->setSandboxDisabled(!blocker.isEmpty());
    m_cefConfig->addCommandLineSwitch(QStringLiteral("use-mock-keychain"));
    // Must run before the context is created from m_cefConfig, since it sets the cache path on it.
    InitBrowserCache();

    m_cefContext = new QCefContext(this, argc, argv, m_cefConfig);
    qInfo("end cef");
    return true;
}

QString MyApp::SandboxBlocker(uint euid, const QString& procSys)
{
    // The checks run in order and the first reason found is returned; an empty string means the
    // sandbox can run.
    if (euid == 0) {
        return QStringLiteral("running as root");
    }
    // The engine goes without it when the variable is there at all, whatever its value.
    if (qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) {
        return QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX is set");
    }
    const auto read = [&procSys](const char* name) {
        QFile file(procSys + QLatin1Char('/') + QLatin1String(name));
        // A missing or unreadable file reads as empty, which matches none of the values below, so
        // it blocks nothing; trimming lets "0\n" compare equal to "0".
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
    };
    if (read("kernel/unprivileged_userns_clone") == "0") {
        return QStringLiteral("the kernel forbids unprivileged user namespaces "
                              "(kernel.unprivileged_userns_clone = 0)");
    }
    if (read("user/max_user_namespaces") == "0") {
        return QStringLiteral("the kernel allows no user namespaces (user.max_user_namespaces = 0)");
    }
    if (read("kernel/apparmor_restrict_unprivileged_userns") == "1") {
        return QStringLiteral("AppArmor restricts unprivileged user namespaces "
                              "(kernel.apparmor_restrict_unprivileged_userns = 1)");
    }
    return QString();
}

void MyApp::InitBrowserCache()
{
    const QString cachePath = gui::PathHelper::GeneratePath(QStringLiteral("CefCache"), QString());
    // The HTTP and code caches start empty at every run; cookies and storage stay.
    for (const QString& name : {QStringLiteral("Cache"), QStringLiteral("Code Cache")}) {
        QDir dir(cachePath + QLatin1Char('/') + name);
        if (!dir.exists()) {
            continue;
        }
        // A folder that cannot be removed is only logged, and start-up goes on with it in place.
        if (dir.removeRecursively()) {
            qInfo().noquote() << "[MyApp]: cleared cef http cache:" << dir.absolutePath();
        } else {
            qWarning().noquote() << "[MyApp]: failed to clear cef http cache:" << dir.absolutePath();
        }
    }
    m_cefConfig->setCachePath(cachePath);
}

void MyApp::Release()
{
    // The API is released first, then the software monitor and the device monitor.
    Api::Release();
    anti::SoftwareManager::Instance()->Release();
    anti::DeviceNotifyManager::Instance()->Release();
}

bool MyApp::CreateMainWindow(const WindowCallback& callback)
{
    // Monitoring runs from here on, also while the login dialog is open.
    anti::SoftwareManager::Instance()->SetRefusedLaunch(m_refusedLaunch +
                                                        QCefContext::refusedLaunchSettings());
    anti::SoftwareManager::Instance()->Init();
    anti::DeviceNotifyManager::Instance()->Init();

    // Only the exact argument "-nologin" forces the dialog.
    const bool forceLogin = arguments().contains(QString::fromLatin1(kNoLogin));
    if (forceLogin || !LoginDialog::CheckLogin()) {
        LoginDialog dialog;
        // The dialog hands its native window to the software monitor, which protects it.
        dialog.SetCaptureProtection([](void* handle) {
            anti::SoftwareManager::Instance()->SetProtect(handle, true);
        });
        // The callback sees the dialog before it runs, and later the main window.
        if (callback) {
            callback(&dialog);
        }
        // Closing or rejecting the dialog ends start-up without a main window.
        if (dialog.exec() != QDialog::Accepted) {
            return false;
        }
    }
    auto* window = new MainWindow();
    // The record comes either from CheckLogin or from the dialog's successful status answer.
    window->SetUserInfo(LoginDialog::GetUserInfo());
    window->Init(1280, 720, false, true, false);
    if (callback) {
        callback(window);
    }
    return true;
}

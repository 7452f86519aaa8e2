#include "platform/browser/QCefContext.h"

#include <algorithm>
#include <iterator>

#include <QApplication>
#include <QFile>
#include <QWebEngineDownloadItem>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QtDebug>

#include "platform/browser/CefPage.h"
#include "platform/browser/CefRequestInterceptor.h"
#include "platform/browser/QCefConfig.h"

namespace {

QCefContext* s_context = nullptr;
QStringList s_refused;

// Inherited switches that only change how pixels reach the screen, for machines whose graphics
// driver misbehaves. None opens the page to another program, loads code or data from a path,
// weakens the web's security, or takes a value.
const char* const kHarmlessSwitches[] = {
    "--disable-gpu",
    "--disable-gpu-compositing",
    "--disable-gpu-rasterization",
    "--ignore-gpu-blocklist",
};

// Variables through which a launch would steer the engine: a debugger on the page, the page's
// content handed to any program of the session through the accessibility bus, another helper
// program, other spelling dictionaries. The switches' variable is rebuilt anyway.
const char* const kEngineVariables[] = {
    "QTWEBENGINE_REMOTE_DEBUGGING",
    "QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY",
    "QTWEBENGINEPROCESS_PATH",
    "QTWEBENGINE_DICTIONARIES_PATH",
};

// The switches the program chose for itself, for a program it restarts: that one inherits
// them and must neither apply them (its choice may differ) nor count them as a launch's.
const char kOwnSwitchesVariable[] = "LUMETRA_ENGINE_SWITCHES";

QByteArray ReadResource(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "[browser]: missing resource" << path;
        return {};
    }
    return file.readAll();
}

} // namespace

// Outside any namespace, as the resource registration requires.
static void InitBridgeResources()
{
    // The bridge script is compiled into this static library; register it explicitly.
    Q_INIT_RESOURCE(browser);
}

QCefContext::QCefContext(QApplication* app, int argc, char** argv, const QCefConfig* config)
    : QObject(app)
{
    Q_UNUSED(argc)
    Q_UNUSED(argv)
    if (s_context) {
        qWarning() << "[browser]: a second browser context replaces the first";
    }
    s_context = this;

    const QCefConfig defaults;
    const QCefConfig& cfg = config ? *config : defaults;
    m_bridgeObjectName = cfg.bridgeObjectName();
    m_backgroundColor = cfg.backgroundColor();
    InitBridgeResources();

    // The engine reads its switches from the environment when the first profile is made,
    // so they must be in place before the profile below.
    ApplyEngineFlags(cfg);

    m_profile = new QWebEngineProfile(QStringLiteral("Default"), this);
    if (!cfg.cachePath().isEmpty()) {
        m_profile->setPersistentStoragePath(cfg.cachePath());
        m_profile->setCachePath(cfg.cachePath());
    }
    m_profile->setHttpCacheType(QWebEngineProfile::DiskHttpCache);
    if (!cfg.userAgent().isEmpty()) {
        m_profile->setHttpUserAgent(cfg.userAgent());
    }
    m_interceptor = new CefRequestInterceptor(this);
    m_profile->setUrlRequestInterceptor(m_interceptor);
    InstallBridgeScript();

    connect(m_profile, &QWebEngineProfile::downloadRequested, this,
            [](QWebEngineDownloadItem* item) { CefPage::RouteDownload(item); });
}

QCefContext::~QCefContext()
{
    if (s_context == this) {
        s_context = nullptr;
    }
}

QCefContext* QCefContext::instance()
{
    return s_context;
}

void QCefContext::setCacheDisabled(bool disabled)
{
    m_interceptor->setCacheBypassed(disabled);
}

QStringList QCefContext::PrepareEngineEnvironment(const QCefConfig& config)
{
    QStringList refused;
    for (const char* name : kEngineVariables) {
        if (qEnvironmentVariableIsSet(name)) {
            refused << QString::fromLatin1(name);
            qunsetenv(name);
        }
    }
    QStringList own;
    for (const QString& name : config.commandLineSwitches()) {
        own << (name.startsWith(QLatin1String("--")) ? name : QStringLiteral("--") + name);
    }
    if (config.sandboxDisabled()) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        own << QStringLiteral("--no-sandbox");
    }
    QStringList flags;
    const QString inherited = qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS");
    const QStringList predecessor =
        qEnvironmentVariable(kOwnSwitchesVariable).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString& flag : inherited.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // Ours already, or the choice of the program that restarted this one.
        if (own.contains(flag) || predecessor.contains(flag)) {
            continue;
        }
        const bool harmless = std::any_of(std::begin(kHarmlessSwitches),
                                          std::end(kHarmlessSwitches),
                                          [&flag](const char* allowed) { return flag == allowed; });
        if (harmless) {
            flags << flag;
        } else {
            refused << flag;
        }
    }
    flags << own;
    if (config.remoteDebuggingPort() > 0) {
        qputenv("QTWEBENGINE_REMOTE_DEBUGGING", QByteArray::number(config.remoteDebuggingPort()));
    }
    // Set even when empty: with the variable present the engine takes no switches from the
    // program's own command line either.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.join(QLatin1Char(' ')).toLocal8Bit());
    qputenv(kOwnSwitchesVariable, own.join(QLatin1Char(' ')).toLocal8Bit());
    return refused;
}

void QCefContext::ApplyEngineFlags(const QCefConfig& config)
{
    s_refused = PrepareEngineEnvironment(config);
    if (!s_refused.isEmpty()) {
        qWarning().noquote() << "[browser]: refused from the launch:"
                             << s_refused.join(QLatin1Char(' '));
    }
}

QStringList QCefContext::refusedLaunchSettings()
{
    return s_refused;
}

void QCefContext::InstallBridgeScript()
{
    QByteArray source = ReadResource(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    QByteArray bootstrap = ReadResource(QStringLiteral(":/browser/bridge.js"));
    bootstrap.replace("__BRIDGE_NAME__", m_bridgeObjectName.toUtf8());
    bootstrap.replace("__CHANNEL_OBJECT__", CefPage::kChannelObjectName);
    source += '\n';
    source += bootstrap;

    // Runs before the page's own scripts, so the bridge object exists when they look for it.
    QWebEngineScript script;
    script.setName(QStringLiteral("bridge"));
    script.setSourceCode(QString::fromUtf8(source));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    m_profile->scripts()->insert(script);
}

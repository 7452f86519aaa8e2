#include "platform/browser/QCefContext.h"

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

void QCefContext::ApplyEngineFlags(const QCefConfig& config)
{
    QStringList flags;
    const QByteArray existing = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!existing.isEmpty()) {
        flags << QString::fromLocal8Bit(existing);
    }
    for (const QString& name : config.commandLineSwitches()) {
        flags << (name.startsWith(QLatin1String("--")) ? name : QStringLiteral("--") + name);
    }
    if (config.sandboxDisabled()) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        flags << QStringLiteral("--no-sandbox");
    }
    if (config.remoteDebuggingPort() > 0) {
        qputenv("QTWEBENGINE_REMOTE_DEBUGGING", QByteArray::number(config.remoteDebuggingPort()));
    }
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.join(QLatin1Char(' ')).toLocal8Bit());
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

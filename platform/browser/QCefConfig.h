#pragma once

#include <QColor>
#include <QString>
#include <QStringList>

// Process-wide browser settings, handed to QCefContext before the first view exists.
class QCefConfig
{
public:
    QCefConfig() = default;

    void setUserAgent(const QString& agent) { m_userAgent = agent; }
    QString userAgent() const { return m_userAgent; }

    // Kept for callers that set it; the engine's own logging is not configurable here.
    void setLogLevel(int level) { m_logLevel = level; }
    int logLevel() const { return m_logLevel; }

    // Name of the global object through which page scripts reach the native side.
    void setBridgeObjectName(const QString& name) { m_bridgeObjectName = name; }
    QString bridgeObjectName() const { return m_bridgeObjectName; }

    // 0 keeps remote debugging off.
    void setRemoteDebuggingPort(int port) { m_remoteDebuggingPort = port; }
    int remoteDebuggingPort() const { return m_remoteDebuggingPort; }

    void setBackgroundColor(const QColor& color) { m_backgroundColor = color; }
    QColor backgroundColor() const { return m_backgroundColor; }

    void setWindowlessRenderingEnabled(bool enabled) { m_windowlessRendering = enabled; }
    bool windowlessRenderingEnabled() const { return m_windowlessRendering; }

    // Engine switches without the leading dashes, e.g. "disable-gpu".
    void addCommandLineSwitch(const QString& name) { m_switches.append(name); }
    QStringList commandLineSwitches() const { return m_switches; }

    void setSandboxDisabled(bool disabled) { m_sandboxDisabled = disabled; }
    bool sandboxDisabled() const { return m_sandboxDisabled; }

    // Folder of the browser's cache and persistent storage; empty uses the engine's default.
    void setCachePath(const QString& path) { m_cachePath = path; }
    QString cachePath() const { return m_cachePath; }

private:
    QString m_userAgent;
    int m_logLevel = 0;
    QString m_bridgeObjectName = QStringLiteral("CallBridge");
    int m_remoteDebuggingPort = 0;
    QColor m_backgroundColor = Qt::white;
    bool m_windowlessRendering = false;
    QStringList m_switches;
    bool m_sandboxDisabled = false;
    QString m_cachePath;
};

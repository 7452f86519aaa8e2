#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QStringList>

class QApplication;
class QWebEngineProfile;
class QCefConfig;
class CefRequestInterceptor;

// The browser engine of the process: applies a QCefConfig once and owns the profile that
// every QCefView shares (user agent, cache, the page bridge script, downloads).
// Create it after the application object and before the first view.
class QCefContext : public QObject
{
    Q_OBJECT

public:
    QCefContext(QApplication* app, int argc, char** argv, const QCefConfig* config);
    ~QCefContext() override;

    // The context of the process, or null before one is created.
    static QCefContext* instance();

    QWebEngineProfile* profile() const { return m_profile; }
    QString bridgeObjectName() const { return m_bridgeObjectName; }
    // What a view shows where its page draws nothing, as configured.
    QColor backgroundColor() const { return m_backgroundColor; }

    // While disabled, every request of every view skips the HTTP cache.
    void setCacheDisabled(bool disabled);

    // Puts the engine's environment in place before its first profile: the switches of
    // `config` and, of an inherited QTWEBENGINE_CHROMIUM_FLAGS, only those that change how
    // pixels are drawn; the engine's debugging and loading variables are removed. Returns what
    // the launch handed in and was refused (variable names and switches).
    static QStringList PrepareEngineEnvironment(const QCefConfig& config);
    // What the launch of this process handed the engine and was refused; the log names it
    // once, when the context is made.
    static QStringList refusedLaunchSettings();

private:
    void ApplyEngineFlags(const QCefConfig& config);
    void InstallBridgeScript();

    QWebEngineProfile* m_profile = nullptr;
    CefRequestInterceptor* m_interceptor = nullptr;
    QString m_bridgeObjectName;
    QColor m_backgroundColor = Qt::white;
};

#pragma once

#include <QColor>
#include <QObject>
#include <QString>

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

private:
    void ApplyEngineFlags(const QCefConfig& config);
    void InstallBridgeScript();

    QWebEngineProfile* m_profile = nullptr;
    CefRequestInterceptor* m_interceptor = nullptr;
    QString m_bridgeObjectName;
    QColor m_backgroundColor = Qt::white;
};

#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariantList>

#include "platform/browser/QCefView.h"

class QCefSetting;

// The view of the platform's page: condenses load events into Loading/Success/Errored,
// forwards the page's bridge calls, holds messages back until the page has loaded and
// declared itself ready, and reloads past the HTTP cache on demand.
class CefView : public QCefView
{
    Q_OBJECT

public:
    CefView(const QCefSetting& setting, QWidget* parent);

    // Loaded once and ready: messages then go out at once.
    bool IsComplete() const;
    // Marks the page ready; cached messages wait for the next successful load end.
    void SetReadyComplete(bool ready);
    // Delivers now when complete, otherwise queues.
    void Send(const QString& name, const QString& data);
    // Delivers now, whatever the state.
    void SendMessage(const QString& name, const QString& data);
    void SendCache();
    // Navigates with the HTTP cache disabled and cleared until a main-frame load succeeds.
    void ForceReload(const QString& url);
    // Opens what the page asks for (a link, a download) with the desktop: web addresses
    // only, else `refusal` and the address go to the log; at most 10 a minute, so that a
    // page cannot flood the desktop with windows.
    void OpenExternal(const QUrl& url, const QString& refusal);

signals:
    void Loading();
    void Success();
    void Errored();
    void Received(QString method, QVariantList message);
    void SigCanBack(bool enable);
    void SigCanForward(bool enable);

public slots:
    void OnBack();
    void OnForward();
    void OnReload();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool onNewBrowser(qlonglong sourceFrameId, const QString& url, const QString& name) override;
    bool onNewPopup(qlonglong sourceFrameId, const QString& targetUrl,
                    const QString& targetFrameName) override;
    void onNewDownloadItem(const QSharedPointer<QCefDownloadItem>& item,
                           const QString& suggestedName) override;

private slots:
    void OnInvokeMethod(int browserId, qlonglong frameId, QString method, QVariantList arguments);
    void OnConsoleMessage(QString message, int level);

private:
    void OnLoadEnd(bool isMainFrame, int httpStatusCode);

    bool m_loadComplete = false;
    bool m_ready = false;
    bool m_forceReload = false;
    QList<QPair<QString, QString>> m_cache;
    // When the latest addresses went to the desktop (ms on m_externalClock).
    QElapsedTimer m_externalClock;
    QList<qint64> m_externalOpened;
};

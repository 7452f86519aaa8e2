#include "platform/browser/CefPage.h"

#include <atomic>
#include <functional>

#include <QSharedPointer>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineDownloadItem>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>

#include "platform/browser/CefBridge.h"
#include "platform/browser/QCefDownloadItem.h"
#include "platform/browser/QCefView.h"

namespace {

std::atomic<int> s_pendingWindows{0};

// How long a window the page asked for may wait for its first navigation: window.open('')
// never navigates, and each such page holds a renderer's worth of memory.
constexpr int kPendingWindowMs = 5000;

// Stands in for a window the page asked for. The engine names the target only when the
// new page navigates, so this page waits for that first request, reports it and goes away
// without loading anything; or goes after a while without one.
class PendingWindowPage final : public QWebEnginePage
{
public:
    PendingWindowPage(QWebEngineProfile* profile, std::function<void(const QUrl&)> onTarget)
        : QWebEnginePage(profile), m_onTarget(std::move(onTarget))
    {
        ++s_pendingWindows;
        QTimer::singleShot(kPendingWindowMs, this, &QObject::deleteLater);
    }
    ~PendingWindowPage() override { --s_pendingWindows; }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override
    {
        if (m_onTarget) {
            auto onTarget = std::move(m_onTarget);
            m_onTarget = nullptr;
            onTarget(url);
            deleteLater();
        }
        return false;
    }

private:
    std::function<void(const QUrl&)> m_onTarget;
};

int TransitionOf(QWebEnginePage::NavigationType type)
{
    switch (type) {
    case QWebEnginePage::NavigationTypeTyped:
    case QWebEnginePage::NavigationTypeBackForward:
        return QCefView::TT_EXPLICIT;
    case QWebEnginePage::NavigationTypeFormSubmitted:
        return QCefView::TT_FORM_SUBMIT;
    case QWebEnginePage::NavigationTypeReload:
        return QCefView::TT_RELOAD;
    default:
        return QCefView::TT_LINK;
    }
}

} // namespace

CefPage::CefPage(QWebEngineProfile* profile, QCefView* view)
    : QWebEnginePage(profile, view), m_view(view), m_bridge(new CefBridge(this))
{
    auto* channel = new QWebChannel(this);
    channel->registerObject(QString::fromLatin1(kChannelObjectName), m_bridge);
    setWebChannel(channel, QWebEngineScript::MainWorld);
    // Lets window.open reach the view's hooks instead of being dropped by the engine.
    settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);
}

bool CefPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame)
{
    if (isMainFrame) {
        m_transition = TransitionOf(type);
    }
    return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
}

QWebEnginePage* CefPage::createWindow(WebWindowType type)
{
    QPointer<QCefView> view = m_view;
    if (!view || !view->MayOpenWindows()) {
        return nullptr;
    }
    // One at a time: a page that asks again and again replaces its request, so a loop of
    // window.open cannot pile up pages.
    delete m_pendingWindow;
    const bool popup = type == QWebEnginePage::WebDialog;
    m_pendingWindow = new PendingWindowPage(profile(), [view, popup](const QUrl& url) {
        if (!view) {
            return;
        }
        if (popup) {
            view->onNewPopup(QCefView::kMainFrameId, url.toString(), QString());
        } else {
            view->onNewBrowser(QCefView::kMainFrameId, url.toString(), QString());
        }
    });
    return m_pendingWindow;
}

int CefPage::PendingWindows()
{
    return s_pendingWindows;
}

void CefPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                       int, const QString&)
{
    if (m_view) {
        emit m_view->consoleMessage(message, static_cast<int>(level));
    }
}

void CefPage::RouteDownload(QWebEngineDownloadItem* item)
{
    auto* page = qobject_cast<CefPage*>(item->page());
    if (!page || !page->m_view) {
        item->cancel();
        return;
    }
    QPointer<QCefView> view = page->m_view;
    auto wrapped = QSharedPointer<QCefDownloadItem>::create(item);
    view->onNewDownloadItem(wrapped, item->suggestedFileName());
    if (item->state() == QWebEngineDownloadItem::DownloadRequested) {
        item->cancel();
        return;
    }
    auto update = [view, wrapped] {
        if (view) {
            view->onUpdateDownloadItem(wrapped);
        }
    };
    QObject::connect(item, &QWebEngineDownloadItem::downloadProgress, view, update);
    QObject::connect(item, &QWebEngineDownloadItem::finished, view, update);
}

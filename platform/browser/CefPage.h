#pragma once

#include <QPointer>
#include <QWebEnginePage>

class CefBridge;
class QCefView;
class QWebEngineDownloadItem;

// The engine page behind a QCefView: carries the bridge object and turns the engine's
// window, navigation and console callbacks into the view's signals and hooks.
class CefPage final : public QWebEnginePage
{
    Q_OBJECT

public:
    static constexpr const char* kChannelObjectName = "__cefBridge";

    CefPage(QWebEngineProfile* profile, QCefView* view);

    CefBridge* bridge() const { return m_bridge; }
    // Cause of the main-frame navigation under way, as a QCefView::TransitionType.
    int transition() const { return m_transition; }

    // Hands a download to the hook of the view whose page asked for it.
    static void RouteDownload(QWebEngineDownloadItem* item);
    // Pages standing in for windows asked for and not yet navigated, of every view.
    static int PendingWindows();

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                  int lineNumber, const QString& sourceID) override;

private:
    QPointer<QCefView> m_view;
    CefBridge* m_bridge;
    // The window asked for last and not yet navigated, if any.
    QPointer<QWebEnginePage> m_pendingWindow;
    int m_transition = 0;
};

#pragma once

#include <memory>

#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QWidget>

class QCefDownloadItem;
class QCefEvent;
class QCefSetting;
class CefPage;

// A browser view showing one page, with the native bridge, load reporting and hooks for
// windows, popups and downloads the page asks for. Needs a QCefContext.
//
// Load reporting: the engine tells only whether a main-frame load succeeded. A success is
// reported as loadEnd with status 200, once the page's bridge has connected (at most 5 s),
// so that the calls the page made while loading come before it. After a failure the view looks at
// the document: the engine's own error page names an HTTP status ("HTTP ERROR 404", reported as
// loadEnd with that status) or a network error ("ERR_CONNECTION_REFUSED", reported as loadError
// with the engine's error number); a server's own error body is re-requested to read its status
// (loadEnd with it); a failed load whose document turns out fine was cut short and is
// reported as loadError ERR_ABORTED. Sub-frame loads are not reported by the engine.
//
// The bridge serves the main frame only (sub-frames get neither the bridge object nor the
// web channel's transport) and, when the setting lists bridge origins, only documents of
// those origins. The check is made here for every call, since any page can speak the web
// channel's protocol directly: each call names its document, and only the current document,
// whose origin is read from the document itself at the end of its load, is heard. Calls
// made before that wait for it.
class QCefView : public QWidget
{
    Q_OBJECT

public:
    // Navigation causes reported with loadStart.
    enum TransitionType {
        TT_LINK = 0,
        TT_EXPLICIT = 1,
        TT_FORM_SUBMIT = 7,
        TT_RELOAD = 8,
    };
    static constexpr qlonglong kMainFrameId = 1;

    QCefView(const QString& url, const QCefSetting* setting, QWidget* parent = nullptr,
             Qt::WindowFlags f = Qt::WindowFlags());
    ~QCefView() override;

    int browserId() const;
    int windowlessFrameRate() const;

    // "scheme://host[:port]" of an http or https address, without its default port, or
    // "file://" for a local file; empty for an address without an origin of its own
    // (about:blank, data:, the engine's error pages).
    static QString originOf(const QUrl& url);

    void navigateToUrl(const QString& url);
    bool browserCanGoBack();
    bool browserCanGoForward();
    void browserGoBack();
    void browserGoForward();
    void browserReload();
    void browserStopLoad();
    bool browserIsLoading();

    // While disabled, the requests of every view of the context skip the HTTP cache. A
    // view's renderer may still reuse what it holds in memory from its earlier pages, so a
    // reload that must not see old resources is best done in a new view.
    void setCacheDisabled(bool disabled);
    // Navigations asked for in the same turn of the event loop start in the next one.
    void clearHttpCache();

    // Opens the developer tools in a window of their own (or raises it).
    void showDevTools();
    void closeDevTools();

    // Delivers the event to the page's listeners of its name, in the order sent. Events
    // sent before the current document's bridge has connected wait until it has, and those
    // sent while a document of an origin outside the setting's list is shown wait for one
    // of a listed origin.
    bool broadcastEvent(const QCefEvent& event);

signals:
    void loadStart(int browserId, qlonglong frameId, bool isMainFrame, int transitionType);
    void loadEnd(int browserId, qlonglong frameId, bool isMainFrame, int httpStatusCode);
    void loadError(int browserId, qlonglong frameId, bool isMainFrame, int errorCode,
                   const QString& errorMsg, const QString& failedUrl);
    // The page called CallBridge.invokeMethod(method, ...arguments).
    void invokeMethod(int browserId, qlonglong frameId, const QString& method,
                      const QVariantList& arguments);
    // level: 0 info, 1 warning, 2 error.
    void consoleMessage(const QString& message, int level);
    void faviconURLChanged(const QStringList& urls);
    // The browser's native window took the keyboard focus.
    void windowGotFocus();

protected:
    // The page asked for a new tab or window (window.open, target=_blank). Return true if
    // the hook took care of it; the view itself never opens one.
    virtual bool onNewBrowser(qlonglong sourceFrameId, const QString& url, const QString& name);
    // The page asked for a popup (a dialog-style window). Same contract as onNewBrowser.
    virtual bool onNewPopup(qlonglong sourceFrameId, const QString& targetUrl,
                            const QString& targetFrameName);
    // The page started a download; call item->start(path) here to save it, otherwise it is
    // cancelled when this returns.
    virtual void onNewDownloadItem(const QSharedPointer<QCefDownloadItem>& item,
                                   const QString& suggestedName);
    // Progress of a download that was started.
    virtual void onUpdateDownloadItem(const QSharedPointer<QCefDownloadItem>& item);
    // The page called window.close(); return true to let the view's window close.
    virtual bool onRequestCloseFromWeb();

    // Shows the engine's standard menu; override to change or suppress it.
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    friend class CefPage;
    friend class CefWebView;
    void HandleLoadFinished(bool ok);
    // The current document is known: its handshake name and its own address. Judges the
    // calls that waited for it.
    void LearnDocument(const QString& document, const QUrl& address);
    // Hands a call on when it comes from the current document and that is trusted.
    void DeliverCall(const QString& document, const QString& method, const QVariantList& args);
    // Whether the current document may ask for new windows: only a trusted one. Before the
    // document is known, the origin of the address shown decides.
    bool MayOpenWindows() const;
    // Once the current document's bridge listens: the events that waited, then the load end.
    void OnBridgeListens();
    // Emits the held successful end of load number `load`, if it is still the current one.
    void ReleaseLoadEnd(int load);
    void HandleProbe(int probe, const QString& json);
    void HandleStatus(int probe, int status);

    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

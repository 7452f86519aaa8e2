#include "platform/browser/QCefView.h"

#include <utility>

#include <QApplication>
#include <QContextMenuEvent>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineHistory>
#include <QWebEngineScript>
#include <QWebEngineProfile>
#include <QtDebug>

#include "platform/browser/CefBridge.h"
#include "platform/browser/CefPage.h"
#include "platform/browser/CefWebView.h"
#include "platform/browser/QCefContext.h"
#include "platform/browser/QCefDownloadItem.h"
#include "platform/browser/QCefEvent.h"
#include "platform/browser/QCefSetting.h"

namespace {

int s_nextBrowserId = 1;

// Run in the page after a failed load: the engine's error page keeps its error text in
// loadTimeData; any other document is the server's own answer.
const char kProbeScript[] = R"JS(
(function () {
    var r = { errorPage: location.href.indexOf("chrome-error://") === 0, code: "" };
    try {
        if (r.errorPage && window.loadTimeData && loadTimeData.data_) {
            r.code = String(loadTimeData.data_.errorCode || "");
        }
    } catch (e) {}
    return JSON.stringify(r);
})()
)JS";

constexpr int kErrFailed = -2;
constexpr int kErrAborted = -3;
// How long a successful load end waits at most for the page's bridge to connect.
constexpr int kBridgeWaitMs = 5000;
// The most calls and events that may wait for a document: a page must not fill the memory.
constexpr int kMaxWaiting = 1000;
// Run in the page at the end of a load: the document's handshake name (empty without the
// bridge) and its own address, which the page cannot forge.
const char kDocumentScript[] =
    "[window.__cefBridgeDocument ? window.__cefBridgeDocument() : '', location.href]";

// The engine's network error numbers for the names its error page shows.
int NetErrorCode(const QString& name)
{
    static const QHash<QString, int> codes = {
        {QStringLiteral("ERR_FAILED"), -2},
        {QStringLiteral("ERR_ABORTED"), -3},
        {QStringLiteral("ERR_FILE_NOT_FOUND"), -6},
        {QStringLiteral("ERR_TIMED_OUT"), -7},
        {QStringLiteral("ERR_ACCESS_DENIED"), -10},
        {QStringLiteral("ERR_BLOCKED_BY_CLIENT"), -20},
        {QStringLiteral("ERR_BLOCKED_BY_RESPONSE"), -27},
        {QStringLiteral("ERR_CONNECTION_CLOSED"), -100},
        {QStringLiteral("ERR_CONNECTION_RESET"), -101},
        {QStringLiteral("ERR_CONNECTION_REFUSED"), -102},
        {QStringLiteral("ERR_CONNECTION_ABORTED"), -103},
        {QStringLiteral("ERR_CONNECTION_FAILED"), -104},
        {QStringLiteral("ERR_NAME_NOT_RESOLVED"), -105},
        {QStringLiteral("ERR_INTERNET_DISCONNECTED"), -106},
        {QStringLiteral("ERR_SSL_PROTOCOL_ERROR"), -107},
        {QStringLiteral("ERR_ADDRESS_INVALID"), -108},
        {QStringLiteral("ERR_ADDRESS_UNREACHABLE"), -109},
        {QStringLiteral("ERR_CONNECTION_TIMED_OUT"), -118},
        {QStringLiteral("ERR_NAME_RESOLUTION_FAILED"), -137},
        {QStringLiteral("ERR_NETWORK_ACCESS_DENIED"), -138},
        {QStringLiteral("ERR_CERT_COMMON_NAME_INVALID"), -200},
        {QStringLiteral("ERR_CERT_DATE_INVALID"), -201},
        {QStringLiteral("ERR_CERT_AUTHORITY_INVALID"), -202},
        {QStringLiteral("ERR_CERT_INVALID"), -207},
        {QStringLiteral("ERR_INVALID_URL"), -300},
        {QStringLiteral("ERR_DISALLOWED_URL_SCHEME"), -301},
        {QStringLiteral("ERR_UNKNOWN_URL_SCHEME"), -302},
        {QStringLiteral("ERR_TOO_MANY_REDIRECTS"), -310},
        {QStringLiteral("ERR_UNSAFE_PORT"), -312},
        {QStringLiteral("ERR_EMPTY_RESPONSE"), -324},
        {QStringLiteral("ERR_INVALID_HTTP_RESPONSE"), -370},
    };
    return codes.value(name, kErrFailed);
}

QUrl ToUrl(const QString& text)
{
    const QUrl url(text);
    return url.isValid() && !url.scheme().isEmpty() ? url : QUrl::fromUserInput(text);
}

} // namespace

struct QCefView::Impl
{
    CefPage* page = nullptr;
    CefWebView* web = nullptr;
    int browserId = 0;
    int frameRate = 30;
    // Counts main-frame loads, so that answers about an older load are dropped.
    int loadSeq = 0;
    bool loading = false;
    // The current document's icon list has been reported.
    bool iconsReported = false;
    // A navigation asked for while a cache clear is being handed to the engine.
    bool clearing = false;
    QString deferredUrl;
    QPointer<QWebEngineView> devTools;
    // Set while the view is being destroyed: the engine then answers pending script calls.
    bool closing = false;
    // The current document's name, learnt when its load has finished (empty: it has no
    // bridge), and the documents of this page whose bridge has connected, the latest last.
    // Events wait until the current document's bridge listens, as the web channel drops
    // what is sent before a page has connected.
    bool documentKnown = false;
    QString document;
    QStringList connectedDocuments;
    QList<QCefEvent> pendingEvents;
    // Calls that came before the current document was known, with the document that made
    // them: judged once it is.
    struct Call
    {
        QString document;
        QString method;
        QVariantList args;
    };
    QList<Call> heldCalls;

    bool BridgeListens() const
    {
        return documentKnown && !document.isEmpty() && connectedDocuments.contains(document);
    }
    // Whether only documents of bridgeOrigins may use the bridge; whether the current
    // document is of one (learnt from the document itself with its name, never from the
    // address the view shows, which runs ahead of a navigation); and the load whose
    // untrusted document has had its warning already.
    bool bridgeRestricted = false;
    QStringList bridgeOrigins;
    bool documentTrusted = false;
    QString documentOrigin;
    int warnedLoad = -1;
    // The probe whose status answer is awaited; any other answer is not ours.
    int pendingProbe = -1;
    // The load (its number) whose successful end waits for the page's bridge to connect;
    // -1 when none waits.
    int heldLoadEnd = -1;
};

QCefView::QCefView(const QString& url, const QCefSetting* setting, QWidget* parent,
                   Qt::WindowFlags f)
    : QWidget(parent, f), m_impl(std::make_unique<Impl>())
{
    m_impl->browserId = s_nextBrowserId++;
    if (setting) {
        m_impl->frameRate = setting->windowlessFrameRate();
        // A list of nothing but mistakes still restricts: it must not open the bridge to all.
        m_impl->bridgeRestricted = !setting->bridgeOrigins().isEmpty();
        for (const QString& origin : setting->bridgeOrigins()) {
            // Written as addresses, perhaps with a path or in capitals: compared as origins.
            const QString normal = originOf(QUrl(origin.trimmed()));
            if (!normal.isEmpty()) {
                m_impl->bridgeOrigins << normal;
            } else {
                qWarning().noquote() << "[browser]: not an origin, ignored:" << origin;
            }
        }
    }
    setAcceptDrops(true);

    QCefContext* context = QCefContext::instance();
    QWebEngineProfile* profile = context ? context->profile() : QWebEngineProfile::defaultProfile();
    if (!context) {
        qWarning() << "[browser]: view created without a browser context; the page has no bridge";
    }

    m_impl->web = new CefWebView(this);
    m_impl->page = new CefPage(profile, this);
    m_impl->page->setBackgroundColor(context ? context->backgroundColor() : QColor(Qt::white));
    m_impl->web->setPage(m_impl->page);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_impl->web);
    setFocusProxy(m_impl->web);

    CefPage* page = m_impl->page;
    connect(page, &QWebEnginePage::loadStarted, this, [this] {
        ++m_impl->loadSeq;
        m_impl->loading = true;
        m_impl->iconsReported = false;
        m_impl->documentKnown = false;
        m_impl->documentTrusted = false;
        emit loadStart(m_impl->browserId, kMainFrameId, true, m_impl->page->transition());
    });
    connect(page, &QWebEnginePage::loadFinished, this, &QCefView::HandleLoadFinished);
    // Every new document's icon list, also an empty one or one the last document had too:
    // the engine tells only of changes, and what follows the list (the history buttons)
    // must hear of every document.
    connect(page, &QWebEnginePage::iconUrlChanged, this, [this](const QUrl& icon) {
        m_impl->iconsReported = true;
        emit faviconURLChanged(icon.isEmpty() ? QStringList() : QStringList{icon.toString()});
    });
    connect(page, &QWebEnginePage::windowCloseRequested, this, [this] {
        if (onRequestCloseFromWeb()) {
            window()->close();
        }
    });
    connect(page->bridge(), &CefBridge::methodInvoked, this,
            [this](const QString& document, const QString& method, const QVariantList& args) {
                if (m_impl->documentKnown) {
                    DeliverCall(document, method, args);
                } else if (m_impl->heldCalls.size() < kMaxWaiting) {
                    m_impl->heldCalls.append({document, method, args});
                }
            });
    connect(page->bridge(), &CefBridge::statusReported, this, &QCefView::HandleStatus);
    connect(page->bridge(), &CefBridge::connected, this, [this](const QString& document) {
        // A few: a jump within the page keeps its document, and so its handshake.
        m_impl->connectedDocuments.append(document);
        while (m_impl->connectedDocuments.size() > 8) {
            m_impl->connectedDocuments.removeFirst();
        }
        OnBridgeListens();
    });
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        const auto inside = [this](QWidget* w) {
            return w && (w == m_impl->web || m_impl->web->isAncestorOf(w));
        };
        if (inside(now) && !inside(old)) {
            emit windowGotFocus();
        }
    });

    if (!url.isEmpty()) {
        navigateToUrl(url);
    }
}

QCefView::~QCefView()
{
    // The page goes first, while the view's state still exists: destroying it answers its
    // pending script calls, whose handlers must find the view closing, not half gone.
    m_impl->closing = true;
    delete m_impl->devTools;
    delete m_impl->web;
    delete m_impl->page;
}

int QCefView::browserId() const
{
    return m_impl->browserId;
}

int QCefView::windowlessFrameRate() const
{
    return m_impl->frameRate;
}

QString QCefView::originOf(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("file")) {
        return QStringLiteral("file://");
    }
    const QString host = url.host().toLower();
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || host.isEmpty()) {
        return QString();
    }
    QString origin =
        scheme + QStringLiteral("://") +
        (host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host);
    const int port = url.port();
    if (port >= 0 && port != (scheme == QLatin1String("https") ? 443 : 80)) {
        origin += QLatin1Char(':') + QString::number(port);
    }
    return origin;
}

void QCefView::navigateToUrl(const QString& url)
{
    if (m_impl->clearing) {
        m_impl->deferredUrl = url;
        return;
    }
    m_impl->page->load(ToUrl(url));
}

bool QCefView::browserCanGoBack()
{
    return m_impl->page->history()->canGoBack();
}

bool QCefView::browserCanGoForward()
{
    return m_impl->page->history()->canGoForward();
}

void QCefView::browserGoBack()
{
    m_impl->page->triggerAction(QWebEnginePage::Back);
}

void QCefView::browserGoForward()
{
    m_impl->page->triggerAction(QWebEnginePage::Forward);
}

void QCefView::browserReload()
{
    m_impl->page->triggerAction(QWebEnginePage::Reload);
}

void QCefView::browserStopLoad()
{
    m_impl->page->triggerAction(QWebEnginePage::Stop);
}

bool QCefView::browserIsLoading()
{
    return m_impl->loading;
}

void QCefView::setCacheDisabled(bool disabled)
{
    if (QCefContext* context = QCefContext::instance()) {
        context->setCacheDisabled(disabled);
    }
}

void QCefView::clearHttpCache()
{
    m_impl->page->profile()->clearHttpCache();
    // A navigation started in the same turn of the event loop as the clear is stranded by
    // the engine (it starts and never finishes), so navigations wait for the next turn.
    if (m_impl->clearing) {
        return;
    }
    m_impl->clearing = true;
    QTimer::singleShot(0, this, [this] {
        m_impl->clearing = false;
        if (!m_impl->deferredUrl.isEmpty()) {
            navigateToUrl(std::exchange(m_impl->deferredUrl, QString()));
        }
    });
}

void QCefView::showDevTools()
{
    if (!m_impl->devTools) {
        auto* tools = new QWebEngineView();
        tools->setAttribute(Qt::WA_DeleteOnClose);
        tools->setWindowTitle(QStringLiteral("Developer Tools"));
        tools->setPage(new QWebEnginePage(m_impl->page->profile(), tools));
        tools->resize(1024, 720);
        m_impl->page->setDevToolsPage(tools->page());
        m_impl->devTools = tools;
    }
    m_impl->devTools->show();
    m_impl->devTools->raise();
    m_impl->devTools->activateWindow();
}

void QCefView::closeDevTools()
{
    if (m_impl->devTools) {
        m_impl->devTools->close();
    }
}

bool QCefView::broadcastEvent(const QCefEvent& event)
{
    if (!m_impl->BridgeListens() || !m_impl->documentTrusted) {
        if (m_impl->pendingEvents.size() >= kMaxWaiting) {
            // The oldest goes: the page is told what is current.
            m_impl->pendingEvents.removeFirst();
            qWarning() << "[browser]: more than" << kMaxWaiting
                       << "events waiting for the page; the oldest is dropped";
        }
        m_impl->pendingEvents.append(event);
        return true;
    }
    emit m_impl->page->bridge()->eventBroadcast(event.eventName(), event.arguments());
    return true;
}

bool QCefView::onNewBrowser(qlonglong, const QString&, const QString&)
{
    return false;
}

bool QCefView::onNewPopup(qlonglong, const QString&, const QString&)
{
    return false;
}

void QCefView::onNewDownloadItem(const QSharedPointer<QCefDownloadItem>&, const QString&) {}

void QCefView::onUpdateDownloadItem(const QSharedPointer<QCefDownloadItem>&) {}

bool QCefView::onRequestCloseFromWeb()
{
    return false;
}

void QCefView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = m_impl->page->createStandardContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void QCefView::HandleLoadFinished(bool ok)
{
    m_impl->loading = false;
    if (!m_impl->iconsReported) {
        m_impl->iconsReported = true;
        const QUrl icon = m_impl->page->iconUrl();
        emit faviconURLChanged(icon.isEmpty() ? QStringList() : QStringList{icon.toString()});
    }
    const int seq = m_impl->loadSeq;
    QPointer<QCefView> self(this);
    // Who the document is, and of which origin: the calls it made meanwhile are judged by
    // that, then go out.
    m_impl->page->runJavaScript(
        QString::fromLatin1(kDocumentScript), QWebEngineScript::MainWorld,
        [self, seq, ok](const QVariant& result) {
            if (!self || self->m_impl->closing || seq != self->m_impl->loadSeq) {
                return;
            }
            const QVariantList identity = result.toList();
            self->LearnDocument(identity.value(0).toString(), QUrl(identity.value(1).toString()));
            if (!ok) {
                return;
            }
            if (self->m_impl->document.isEmpty()) {
                self->ReleaseLoadEnd(seq);
            } else {
                self->OnBridgeListens();
            }
        });
    if (ok) {
        // The calls the page's scripts made while it loaded may still be queued behind the
        // web channel's handshake: the load end waits for it, so that a page that declares
        // itself ready while loading is seen as ready by the end of its load.
        m_impl->heldLoadEnd = seq;
        QTimer::singleShot(kBridgeWaitMs, this, [this, seq] {
            if (m_impl->heldLoadEnd == seq && seq == m_impl->loadSeq) {
                qWarning() << "[browser]: the page's bridge did not connect; load end without it";
                ReleaseLoadEnd(seq);
            }
        });
        return;
    }
    m_impl->page->runJavaScript(QString::fromLatin1(kProbeScript), QWebEngineScript::MainWorld,
                                [self, seq](const QVariant& result) {
                                    if (self) {
                                        self->HandleProbe(seq, result.toString());
                                    }
                                });
}

void QCefView::LearnDocument(const QString& document, const QUrl& address)
{
    m_impl->document = document;
    m_impl->documentOrigin = originOf(address);
    m_impl->documentTrusted =
        !m_impl->bridgeRestricted || m_impl->bridgeOrigins.contains(m_impl->documentOrigin);
    m_impl->documentKnown = true;
    for (const Impl::Call& call : std::exchange(m_impl->heldCalls, {})) {
        DeliverCall(call.document, call.method, call.args);
    }
}

bool QCefView::MayOpenWindows() const
{
    if (!m_impl->bridgeRestricted) {
        return true;
    }
    if (m_impl->documentKnown) {
        return m_impl->documentTrusted;
    }
    return m_impl->bridgeOrigins.contains(originOf(m_impl->page->url()));
}

void QCefView::DeliverCall(const QString& document, const QString& method, const QVariantList& args)
{
    // A document that is gone (a late call from its unload, say) no longer speaks.
    if (document.isEmpty() || document != m_impl->document) {
        return;
    }
    if (!m_impl->documentTrusted) {
        if (m_impl->warnedLoad != m_impl->loadSeq) {
            m_impl->warnedLoad = m_impl->loadSeq;
            const QString origin = m_impl->documentOrigin;
            qWarning().noquote() << "bridge call from an untrusted origin:"
                                 << (origin.isEmpty() ? QStringLiteral("null") : origin);
        }
        return;
    }
    emit invokeMethod(m_impl->browserId, kMainFrameId, method, args);
}

void QCefView::OnBridgeListens()
{
    if (!m_impl->BridgeListens()) {
        return;
    }
    // Events wait for a trusted document; the load end of any document goes out.
    if (m_impl->documentTrusted) {
        for (const QCefEvent& event : std::exchange(m_impl->pendingEvents, {})) {
            emit m_impl->page->bridge()->eventBroadcast(event.eventName(), event.arguments());
        }
    }
    ReleaseLoadEnd(m_impl->loadSeq);
}

void QCefView::ReleaseLoadEnd(int load)
{
    if (m_impl->closing || m_impl->heldLoadEnd != load || load != m_impl->loadSeq) {
        return;
    }
    m_impl->heldLoadEnd = -1;
    emit loadEnd(m_impl->browserId, kMainFrameId, true, 200);
}

void QCefView::HandleProbe(int probe, const QString& json)
{
    if (m_impl->closing || probe != m_impl->loadSeq) {
        return;
    }
    const QJsonObject result = QJsonDocument::fromJson(json.toUtf8()).object();
    const QString failedUrl = m_impl->page->requestedUrl().toString();
    if (!result.value(QLatin1String("errorPage")).toBool()) {
        // The server's own error document: ask it again for its status.
        m_impl->pendingProbe = probe;
        QPointer<QCefView> self(this);
        m_impl->page->runJavaScript(
            QStringLiteral("!!(window.__cefProbeStatus && (window.__cefProbeStatus(%1), true))")
                .arg(probe),
            QWebEngineScript::MainWorld, [self, probe](const QVariant& started) {
                if (self && !started.toBool()) {
                    self->HandleStatus(probe, -1);
                }
            });
        return;
    }
    const QString code = result.value(QLatin1String("code")).toString();
    static const QRegularExpression httpError(QStringLiteral("^HTTP ERROR (\\d+)$"));
    const QRegularExpressionMatch match = httpError.match(code);
    if (match.hasMatch()) {
        emit loadEnd(m_impl->browserId, kMainFrameId, true, match.captured(1).toInt());
        return;
    }
    const QString name = code.isEmpty() ? QStringLiteral("ERR_FAILED") : code;
    emit loadError(m_impl->browserId, kMainFrameId, true, NetErrorCode(name), name, failedUrl);
}

void QCefView::HandleStatus(int probe, int status)
{
    // Only the answer asked for: a page could report statuses of its own making.
    if (m_impl->closing || probe != m_impl->loadSeq || probe != m_impl->pendingProbe) {
        return;
    }
    m_impl->pendingProbe = -1;
    const QString failedUrl = m_impl->page->requestedUrl().toString();
    if (status >= 400) {
        emit loadEnd(m_impl->browserId, kMainFrameId, true, status);
    } else if (status < 0) {
        emit loadError(m_impl->browserId, kMainFrameId, true, kErrFailed,
                       QStringLiteral("ERR_FAILED"), failedUrl);
    } else {
        // The document is fine, so the load that failed was cut short.
        emit loadError(m_impl->browserId, kMainFrameId, true, kErrAborted,
                       QStringLiteral("ERR_ABORTED"), failedUrl);
    }
}

/*
 * A browser view that holds messages for the page until the load has finished and the page has
 * been marked ready, then broadcasts them in order as events, masking token values in the log
 * copy. It turns load start, end and error into Loading, Success and Errored, and forwards page
 * method calls as Received. Downloads are not saved: a web address goes to the desktop, at most
 * ten per rolling minute. A forced reload disables the cache until the next main-frame load ends.
 */
#include "main/CefView.h"

#include <utility>

#include <QDesktopServices>
#include <QRegularExpression>
#include <QUrl>
#include <QtDebug>

#include "platform/browser/QCefDownloadItem.h"
#include "platform/browser/QCefEvent.h"

CefView::CefView(const QCefSetting& setting, QWidget* parent)
    : QCefView(QString(), &setting, parent, Qt::WindowFlags())
{
    setAcceptDrops(false);
    setContextMenuPolicy(Qt::NoContextMenu);
    // The page inside describes itself; the view around it is the platform's page.
    setAccessibleName(QStringLiteral("Lumetra 学习平台"));

    connect(this, &QCefView::loadStart, this, [this](int, qlonglong, bool, int) {
        qInfo("[CefView]:start load.");
        emit Loading();
    });
    connect(this, &QCefView::loadEnd, this, [this](int, qlonglong, bool isMainFrame, int status) {
        OnLoadEnd(isMainFrame, status);
    });
    connect(this, &QCefView::loadError, this,
            [this](int, qlonglong, bool, int code, const QString& text, const QString& url) {
                qCritical().noquote().nospace() << "[CefView]:error code:" << code << ",msg:"
                                                << text << ",url:" << url;
                emit Errored();
            });
    connect(this, &QCefView::invokeMethod, this, &CefView::OnInvokeMethod);
    connect(this, &QCefView::consoleMessage, this, &CefView::OnConsoleMessage);
    // Back and forward availability is re-emitted on each favicon change, so listeners learn the
    // history state after a navigation.
    connect(this, &QCefView::faviconURLChanged, this, [this](const QStringList&) {
        emit SigCanBack(browserCanGoBack());
        emit SigCanForward(browserCanGoForward());
    });
}

bool CefView::IsComplete() const
{
    return m_loadComplete && m_ready;
}

void CefView::SetReadyComplete(bool ready)
{
    m_ready = ready;
}

void CefView::Send(const QString& name, const QString& data)
{
    // m_loadComplete is never reset once set, so after the first good load, messages are queued
    // only while m_ready is false.
    if (IsComplete()) {
        SendMessage(name, data);
    } else {
        m_cache.append({name, data});
    }
}

void CefView::SendMessage(const QString& name, const QString& data)
{
    // The user record travels to the page with its login token; the log gets it masked.
    static const QRegularExpression token(QStringLiteral(R"(("token"\s*:\s*")[^"]*")"));
    QString logged = data;
    logged.replace(token, QStringLiteral("\\1***\""));
    qInfo().noquote().nospace() << "[CefView]:Send Message:" << name << ":" << logged;
    QCefEvent event(name);
    event.setArguments({data});
    broadcastEvent(event);
}

void CefView::SendCache()
{
    if (!IsComplete()) {
        return;
    }
    // The queue is taken and emptied in one step, so each cached message is sent once and a second
    // SendCache sends nothing.
    const QList<QPair<QString, QString>> cached = std::exchange(m_cache, {});
    for (const auto& message : cached) {
        SendMessage(message.first, message.second);
    }
}

void CefView::ForceReload(const QString& url)
{
    qInfo().noquote() << "[CefView]:force reload, navigate to:" << url;
    m_forceReload = true;
    // The cache is disabled and cleared before navigating so the page is fetched fresh; OnLoadEnd
    // turns the cache back on.
    setCacheDisabled(true);
    clearHttpCache();
    navigateToUrl(url);
}

void CefView::OnBack()
{
    browserGoBack();
}

void CefView::OnForward()
{
    browserGoForward();
}

void CefView::OnReload()
{
    browserReload();
}

void CefView::contextMenuEvent(QContextMenuEvent*) {}

bool CefView::onNewBrowser(qlonglong, const QString&, const QString&)
{
    return false;
}

bool CefView::onNewPopup(qlonglong, const QString&, const QString&)
{
    return false;
}

void CefView::onNewDownloadItem(const QSharedPointer<QCefDownloadItem>& item, const QString&)
{
    OpenExternal(QUrl::fromUserInput(item->url()),
                 QStringLiteral("[CefView]:download ignored, not a web address:"));
}

void CefView::OpenExternal(const QUrl& url, const QString& refusal)
{
    constexpr int kPerMinute = 10;
    // Only web addresses go to the desktop; a page must not make it open local files or
    // other handlers.
    if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) {
        qWarning().noquote() << refusal << url.toString();
        return;
    }
    if (!m_externalClock.isValid()) {
        m_externalClock.start();
    }
    const qint64 now = m_externalClock.elapsed();
    // Times are milliseconds since the first external open; entries 60000 ms or older fall out of
    // the window, so with ten opens still inside it an eleventh is refused.
    while (!m_externalOpened.isEmpty() && now - m_externalOpened.first() >= 60000) {
        m_externalOpened.removeFirst();
    }
    if (m_externalOpened.size() >= kPerMinute) {
        qWarning().noquote() << "external link ignored, more than" << kPerMinute
                             << "in a minute:" << url.toString();
        return;
    }
    m_externalOpened.append(now);
    QDesktopServices::openUrl(url);
}

void CefView::OnInvokeMethod(int, qlonglong, QString method, QVariantList arguments)
{
    emit Received(method, arguments);
    qInfo().noquote().nospace() << "[CefView]:" << method << ":" << arguments;
}

void CefView::OnConsoleMessage(QString message, int)
{
    qDebug().noquote() << "[CefView]: console" << message;
}

void CefView::OnLoadEnd(bool isMainFrame, int httpStatusCode)
{
    // Only 0 and 200 count as success; any other status, such as 404, emits Errored and leaves
    // queued messages and the forced-reload flag untouched.
    if (httpStatusCode != 0 && httpStatusCode != 200) {
        qCritical() << "[CefView]:load error:" << httpStatusCode;
        emit Errored();
        return;
    }
    qInfo("[CefView]:finish load.");
    m_loadComplete = true;
    SendCache();
    // Only a main-frame load ends the forced reload, so a subframe finishing first does not turn
    // the cache back on.
    if (isMainFrame && m_forceReload) {
        m_forceReload = false;
        qInfo("[CefView]:force reload done, re-enable cache.");
        setCacheDisabled(false);
    }
    emit Success();
}

#include "platform/browser/CefWebView.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDropEvent>

#include "platform/browser/QCefView.h"

CefWebView::CefWebView(QCefView* owner) : QWebEngineView(owner), m_owner(owner) {}

void CefWebView::contextMenuEvent(QContextMenuEvent* event)
{
    // Re-sent to the owner so that its context-menu policy and override apply.
    QContextMenuEvent forwarded(event->reason(), mapTo(m_owner, event->pos()),
                                event->globalPos(), event->modifiers());
    QCoreApplication::sendEvent(m_owner, &forwarded);
    event->setAccepted(forwarded.isAccepted());
}

void CefWebView::dragEnterEvent(QDragEnterEvent* event)
{
    if (!m_owner->acceptDrops()) {
        event->ignore();
        return;
    }
    QWebEngineView::dragEnterEvent(event);
}

void CefWebView::dragMoveEvent(QDragMoveEvent* event)
{
    if (!m_owner->acceptDrops()) {
        event->ignore();
        return;
    }
    QWebEngineView::dragMoveEvent(event);
}

void CefWebView::dropEvent(QDropEvent* event)
{
    if (!m_owner->acceptDrops()) {
        event->ignore();
        return;
    }
    QWebEngineView::dropEvent(event);
}

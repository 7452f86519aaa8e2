#pragma once

#include <QWebEngineView>

class QCefView;

// The engine's view inside a QCefView. Context menus and drops are decided by the owning
// QCefView (its contextMenuEvent and acceptDrops), so subclasses of QCefView control them.
class CefWebView final : public QWebEngineView
{
    Q_OBJECT

public:
    explicit CefWebView(QCefView* owner);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QCefView* m_owner;
};

/*
 * Keeps a frameless tool window stacked over its parent. Event filters on itself, the parent and
 * the parent's top-level window turn moves, resizes, activation and layout requests into
 * UpdatePos, which passes the parent's size and screen position through the optional callbacks.
 * Show, hide and window-state events check CanShow again, so the widget is visible only while it
 * is allowed to be and while the parent and the watched window are shown and not minimised. A
 * DpiHelper signal and a DPI check inside UpdatePos place it again after the screen scale changes.
 */
#include "framework/FloatWidget.h"

#include <QEvent>
#include <QTimer>

#include "framework/ApplicationHelper.h"
#include "framework/DpiHelper.h"
#include "framework/ShapeMask.h"

namespace gui {

FloatWidget::FloatWidget(QWidget* parent, bool floating)
    : QWidget(parent), m_dpiHelper(new DpiHelper(this))
{
    // A floating widget becomes a separate frameless tool window; a non-floating one keeps its
    // flags and only loses the frame.
    if (floating) {
        setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    } else {
        setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    }
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    ShapeMask::Attach(this);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_MacAlwaysShowToolWindow);

    // Only a floating widget watches anything; without a parent there is nothing to follow.
    if (floating) {
        installEventFilter(this);
        if (parent) {
            parent->installEventFilter(this);
            SetFilter(parent->window());
        }
    }
    connect(m_dpiHelper, &DpiHelper::SigDpiChanged, this, &FloatWidget::UpdatePos);
}

void FloatWidget::SetFilter(QObject* window)
{
    // The parent's filter was installed separately in the constructor and must stay, so it is kept
    // even when the parent was the watched window.
    if (m_window && m_window != parentWidget()) {
        m_window->removeEventFilter(this);
    }
    // A null or non-widget argument leaves no window watched, and CanShow then ignores that
    // condition.
    m_window = qobject_cast<QWidget*>(window);
    if (m_window) {
        m_window->installEventFilter(this);
    }
}

void FloatWidget::SetCanShow(bool canShow)
{
    m_canShow = canShow;
    ShowWidget();
}

bool FloatWidget::CanShow() const
{
    if (!m_canShow) {
        return false;
    }
    if (QWidget* parent = parentWidget(); parent && !parent->isVisible()) {
        return false;
    }
    return !m_window || (m_window->isVisible() && !m_window->isMinimized());
}

void FloatWidget::ShowWidget()
{
    setVisible(CanShow());
}

void FloatWidget::SetMove(const MoveFunc& move)
{
    m_move = move;
}

void FloatWidget::SetResize(const ResizeFunc& resize)
{
    m_resize = resize;
}

void FloatWidget::UpdatePos()
{
    const double dpi = ApplicationHelper::GetScreenDpiForWindow(this);
    // A changed DPI schedules one more pass, and that pass finds an equal value and stops.
    // m_lastDpi starts at 0, so the first call also schedules one.
    if (!qFuzzyCompare(dpi, m_lastDpi)) {
        m_lastDpi = dpi;
        // The platform rescales the window after the move that changed its screen; place it
        // again once that is done.
        QTimer::singleShot(0, this, &FloatWidget::UpdatePos);
    }
    QWidget* parent = parentWidget();
    // Nothing is placed while the parent is hidden; a later Show or Move event from the parent
    // places it.
    if (parent && parent->isVisible()) {
        OnResize(parent->size());
        OnMove(parent->mapToGlobal(QPoint(0, 0)));
    }
}

void FloatWidget::OnMove(QPoint pos)
{
    if (m_move) {
        m_move(pos);
    } else {
        move(pos);
    }
}

void FloatWidget::OnResize(QSize size)
{
    if (m_resize) {
        m_resize(size);
    } else {
        resize(size);
    }
}

bool FloatWidget::eventFilter(QObject* watched, QEvent* event)
{
    // One filter serves all three objects; which one sent the event matters only for Show and
    // WindowStateChange.
    if (watched == this || watched == parentWidget() || watched == m_window) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::WindowActivate:
        case QEvent::LayoutRequest:
            UpdatePos();
            break;
        case QEvent::Show:
        case QEvent::WindowStateChange:
            if (watched == this) {
                // Hiding inside our own show event would still let the platform map the
                // window afterwards; decide once the show is complete.
                QMetaObject::invokeMethod(this, &FloatWidget::ShowWidget, Qt::QueuedConnection);
            } else {
                setVisible(CanShow());
            }
            UpdatePos();
            break;
        // If any of the three is hidden, the widget hides; showing again goes through CanShow on
        // the next Show event.
        case QEvent::Hide:
            hide();
            break;
        default:
            break;
        }
    }
    // The event is never consumed, so the watched objects still handle it.
    return QWidget::eventFilter(watched, event);
}

} // namespace gui

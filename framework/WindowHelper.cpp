/*
 * Lets a frameless window be moved by a title-bar widget and resized by dragging its borders,
 * driven only by events. WindowHelper filters the events of the window and of the title bar and
 * passes them to one NcWidgetData, which Attach creates and Detach drops. NcWidgetData records the
 * press point and the frame, uses NcCursorPosCalculator to choose between a resize and a move, and
 * on each mouse move either sets the geometry or updates a rubber band that is applied when the
 * drag ends. Between drags, hover events set a resize cursor over the borders and restore the
 * cursor elsewhere.
 */
#include "framework/WindowHelper.h"

#include <QCursor>
#include <QEvent>
#include <QMouseEvent>
#include <QRubberBand>
#include <QWidget>

namespace gui {

// ---- NcCursorPosCalculator ----

void NcCursorPosCalculator::Reset()
{
    *this = NcCursorPosCalculator();
}

// Reset clears every flag first, so a point outside the frame or a border of 0 leaves them all
// false. Example: frame 100x80 at (0,0), border 5, point (2,78): x=2 is below 5, so left; y=78 is
// at least 75, so bottom; onBottomLeftEdge and onEdges are set.
void NcCursorPosCalculator::Recalculate(const QPoint& globalPos, const QRect& frame,
                                        int borderWidth)
{
    Reset();
    if (borderWidth <= 0 || !frame.contains(globalPos)) {
        return;
    }
    const int x = globalPos.x() - frame.x();
    const int y = globalPos.y() - frame.y();
    onLeftEdge = x < borderWidth;
    // On a frame narrower than two borders, left and right can both be true; ResizedFrame then
    // takes the left edge.
    onRightEdge = x >= frame.width() - borderWidth;
    onTopEdge = y < borderWidth;
    onBottomEdge = y >= frame.height() - borderWidth;
    onTopLeftEdge = onTopEdge && onLeftEdge;
    onBottomLeftEdge = onBottomEdge && onLeftEdge;
    onTopRightEdge = onTopEdge && onRightEdge;
    onBottomRightEdge = onBottomEdge && onRightEdge;
    onEdges = onLeftEdge || onRightEdge || onTopEdge || onBottomEdge;
}

// ---- NcWidgetData ----

NcWidgetData::NcWidgetData(WindowHelper* helper, QWidget* window)
    : m_helper(helper), m_window(window)
{
    // Hover over the borders changes the cursor without a button held.
    m_window->setMouseTracking(true);
    m_window->setAttribute(Qt::WA_Hover);
}

NcWidgetData::~NcWidgetData()
{
    RestoreCursor();
}

bool NcWidgetData::CanResize() const
{
    // Minimum equal to maximum means a fixed size, which rules out the resize cursor, edge drags
    // and the double-click maximise.
    return m_helper->IsResizable() && m_window->minimumSize() != m_window->maximumSize();
}

bool NcWidgetData::HandleEvent(QEvent* event, QWidget* watched, bool onTitleBar)
{
    // The window is held by a QPointer, so once it is destroyed every event passes through
    // unhandled.
    if (!m_window) {
        return false;
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        return HandlePress(static_cast<QMouseEvent*>(event), onTitleBar);
    case QEvent::MouseMove:
        return HandleMove(static_cast<QMouseEvent*>(event));
    case QEvent::MouseButtonRelease:
        return HandleRelease(static_cast<QMouseEvent*>(event));
    case QEvent::MouseButtonDblClick:
        if (onTitleBar && m_helper->IsDoubleClickMaximises() && CanResize() &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            if (m_window->isMaximized()) {
                m_window->showNormal();
            } else {
                m_window->showMaximized();
            }
            return true;
        }
        return false;
    case QEvent::HoverMove:
        // During a drag the cursor keeps the shape it had at the press, even when the pointer
        // leaves the border.
        if (m_drag == Drag::None) {
            UpdateCursorShape(watched->mapToGlobal(static_cast<QHoverEvent*>(event)->pos()));
        }
        return false;
    case QEvent::WindowDeactivate:
    case QEvent::Hide:
        // The release may never come: another window took the pointer.
        if (m_drag != Drag::None) {
            EndDrag(QCursor::pos());
        }
        return false;
    case QEvent::Leave:
        if (m_drag == Drag::None) {
            RestoreCursor();
        }
        return false;
    default:
        return false;
    }
}

bool NcWidgetData::HandlePress(QMouseEvent* event, bool onTitleBar)
{
    if (event->button() != Qt::LeftButton) {
        return false;
    }
    m_pressGlobal = event->globalPos();
    m_pressFrame = m_window->frameGeometry();
    // The edges come from the press point against the frame at press time and stay fixed until
    // EndDrag resets them.
    m_pressedPos.Recalculate(m_pressGlobal, m_pressFrame, m_helper->GetBorderWidth());
    // A maximised window keeps its place and size until it is restored.
    if (m_window->isMaximized() || m_window->isFullScreen()) {
        return false;
    }
    // Borders are checked before the title bar, so a press inside the border width on the title
    // bar resizes rather than moves.
    if (CanResize() && m_pressedPos.onEdges) {
        m_drag = Drag::Resize;
        return true;
    }
    if (onTitleBar && m_helper->IsMovable()) {
        m_drag = Drag::Move;
        return true;
    }
    return false;
}

bool NcWidgetData::HandleMove(QMouseEvent* event)
{
    if (m_drag != Drag::None && !(event->buttons() & Qt::LeftButton)) {
        // The release went elsewhere; the drag ended there.
        EndDrag(event->globalPos());
        return true;
    }
    switch (m_drag) {
    case Drag::None:
        UpdateCursorShape(event->globalPos());
        return false;
    case Drag::Move:
        // The frame at the press, shifted by the pointer's travel. Example: press at (200,10) with
        // the frame at (150,0); the pointer at (260,40) puts the frame at (210,30).
        Place(m_pressFrame.translated(event->globalPos() - m_pressGlobal),
              m_helper->IsRubberBandOnMove());
        return true;
    case Drag::Resize:
        Place(ResizedFrame(event->globalPos()), m_helper->IsRubberBandOnResize());
        return true;
    }
    return false;
}

bool NcWidgetData::HandleRelease(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || m_drag == Drag::None) {
        return false;
    }
    EndDrag(event->globalPos());
    return true;
}

void NcWidgetData::EndDrag(const QPoint& globalPos)
{
    // With a rubber band the window has not moved during the drag; the band's last rectangle is
    // applied now.
    if (m_rubberBand && m_rubberBand->isVisible()) {
        m_rubberBand->hide();
        Place(m_rubberBand->geometry(), false);
    }
    m_drag = Drag::None;
    m_pressedPos.Reset();
    UpdateCursorShape(globalPos);
}

QRect NcWidgetData::ResizedFrame(const QPoint& globalPos) const
{
    const QPoint delta = globalPos - m_pressGlobal;
    // The least size leaves room for both borders plus one pixel: with a border of 5 that is
    // 11x11, unless the minimum is larger.
    const QSize least = m_window->minimumSize().expandedTo(
        QSize(2 * m_helper->GetBorderWidth() + 1, 2 * m_helper->GetBorderWidth() + 1));
    const QSize most = m_window->maximumSize();
    QRect frame = m_pressFrame;
    // The edge opposite the one dragged stays where it is.
    if (m_pressedPos.onLeftEdge) {
        const int width = qBound(least.width(), m_pressFrame.width() - delta.x(), most.width());
        // Example: pressed frame left 100, width 300, right 399; dragging the left edge by +50
        // gives width 250 and left 400-250=150, so the right edge stays at 399.
        frame.setLeft(m_pressFrame.right() + 1 - width);
    } else if (m_pressedPos.onRightEdge) {
        frame.setWidth(qBound(least.width(), m_pressFrame.width() + delta.x(), most.width()));
    }
    if (m_pressedPos.onTopEdge) {
        const int height = qBound(least.height(), m_pressFrame.height() - delta.y(), most.height());
        frame.setTop(m_pressFrame.bottom() + 1 - height);
    } else if (m_pressedPos.onBottomEdge) {
        frame.setHeight(qBound(least.height(), m_pressFrame.height() + delta.y(), most.height()));
    }
    return frame;
}

void NcWidgetData::Place(const QRect& frame, bool rubberBand)
{
    if (rubberBand) {
        if (!m_rubberBand) {
            m_rubberBand = std::make_unique<QRubberBand>(QRubberBand::Rectangle);
        }
        m_rubberBand->setGeometry(frame);
        m_rubberBand->show();
        return;
    }
    // An unchanged size is a pure move, so move() is used and the size is left alone.
    if (frame.size() == m_window->frameGeometry().size()) {
        m_window->move(frame.topLeft());
    } else {
        // Frameless: the frame is the window's own rectangle.
        m_window->setGeometry(frame);
    }
}

void NcWidgetData::UpdateCursorShape(const QPoint& globalPos)
{
    // Maximised, full-screen or fixed-size windows get no resize cursor, as HandlePress also
    // ignores their edges.
    if (!CanResize() || m_window->isMaximized() || m_window->isFullScreen()) {
        RestoreCursor();
        return;
    }
    m_movePos.Recalculate(globalPos, m_window->frameGeometry(), m_helper->GetBorderWidth());
    Qt::CursorShape shape = Qt::ArrowCursor;
    // Corners come first because at a corner two edge flags are true as well.
    if (m_movePos.onTopLeftEdge || m_movePos.onBottomRightEdge) {
        shape = Qt::SizeFDiagCursor;
    } else if (m_movePos.onTopRightEdge || m_movePos.onBottomLeftEdge) {
        shape = Qt::SizeBDiagCursor;
    } else if (m_movePos.onLeftEdge || m_movePos.onRightEdge) {
        shape = Qt::SizeHorCursor;
    } else if (m_movePos.onTopEdge || m_movePos.onBottomEdge) {
        shape = Qt::SizeVerCursor;
    } else {
        RestoreCursor();
        return;
    }
    m_window->setCursor(shape);
    m_cursorShapeChanged = true;
}

void NcWidgetData::RestoreCursor()
{
    // The cursor is unset only when this code set it, so a cursor the window had otherwise is left
    // in place.
    if (m_cursorShapeChanged && m_window) {
        m_window->unsetCursor();
        m_cursorShapeChanged = false;
    }
}

// ---- WindowHelper ----

WindowHelper::WindowHelper(QObject* parent) : WidgetHelper(parent)
{
}

WindowHelper::~WindowHelper()
{
    // Removes the filter from the title bar, which may outlive the helper.
    SetTitleBar(nullptr);
    Detach();
}

void WindowHelper::Attach(QWidget* window)
{
    WidgetHelper::Attach(window);
    if (m_widget) {
        // New window flags hide a shown window.
        const bool shown = m_widget->isVisible();
        m_widget->setWindowFlags(m_widget->windowFlags() | Qt::FramelessWindowHint);
        if (shown) {
            m_widget->show();
        }
        // Each attached window gets fresh press and drag state, replacing any earlier one.
        m_data = std::make_unique<NcWidgetData>(this, m_widget);
    }
}

void WindowHelper::Detach()
{
    // Resetting the data first restores the cursor while the window is still attached.
    m_data.reset();
    WidgetHelper::Detach();
}

void WindowHelper::SetTitleBar(QWidget* titleBar)
{
    if (m_titleBar) {
        m_titleBar->removeEventFilter(this);
    }
    m_titleBar = titleBar;
    if (m_titleBar) {
        m_titleBar->installEventFilter(this);
    }
}

bool WindowHelper::eventFilter(QObject* watched, QEvent* event)
{
    // Only the attached window and the title bar reach NcWidgetData; events it does not consume go
    // on to the base filter.
    if (m_data && (watched == m_widget || (m_titleBar && watched == m_titleBar))) {
        if (m_data->HandleEvent(event, static_cast<QWidget*>(watched), watched == m_titleBar)) {
            return true;
        }
    }
    return WidgetHelper::eventFilter(watched, event);
}

} // namespace gui

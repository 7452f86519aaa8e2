#pragma once

#include <memory>

#include <QPoint>
#include <QPointer>
#include <QRect>

#include "framework/WidgetHelper.h"

class QMouseEvent;
class QRubberBand;

namespace gui {

class WindowHelper;

// Which borders of a window's frame a point on the screen lies on, within the border width.
class NcCursorPosCalculator
{
public:
    void Reset();
    void Recalculate(const QPoint& globalPos, const QRect& frame, int borderWidth);

    bool onEdges = false;
    bool onLeftEdge = false;
    bool onRightEdge = false;
    bool onTopEdge = false;
    bool onBottomEdge = false;
    bool onTopLeftEdge = false;
    bool onBottomLeftEdge = false;
    bool onTopRightEdge = false;
    bool onBottomRightEdge = false;
};

// The state of one window under a WindowHelper: the press, the drag and the rubber band.
class NcWidgetData
{
public:
    NcWidgetData(WindowHelper* helper, QWidget* window);
    ~NcWidgetData();

    QWidget* Widget() const { return m_window; }
    // Mouse and hover events of the window or of its title bar (`onTitleBar`), as `watched`
    // received them. True when consumed.
    bool HandleEvent(QEvent* event, QWidget* watched, bool onTitleBar);

private:
    enum class Drag
    {
        None,
        Move,
        Resize
    };

    bool HandlePress(QMouseEvent* event, bool onTitleBar);
    bool HandleMove(QMouseEvent* event);
    bool HandleRelease(QMouseEvent* event);
    // Ends a drag, placing the window where the rubber band shows it.
    void EndDrag(const QPoint& globalPos);
    bool CanResize() const;
    void UpdateCursorShape(const QPoint& globalPos);
    void RestoreCursor();
    QRect ResizedFrame(const QPoint& globalPos) const;
    // Applies the frame now, or shows it in the rubber band while `rubberBand`.
    void Place(const QRect& frame, bool rubberBand);

    WindowHelper* m_helper;
    QPointer<QWidget> m_window;
    std::unique_ptr<QRubberBand> m_rubberBand;
    Drag m_drag = Drag::None;
    bool m_cursorShapeChanged = false;
    QPoint m_pressGlobal;
    QRect m_pressFrame;
    NcCursorPosCalculator m_pressedPos;
    NcCursorPosCalculator m_movePos;
};

// Moves a frameless window by its title-bar widget and resizes it by its borders; a double
// click on the title bar maximises or restores it. Optionally a rubber band shows the new
// frame while dragging and the window follows on release.
class WindowHelper final : public WidgetHelper
{
    Q_OBJECT

public:
    explicit WindowHelper(QObject* parent = nullptr);
    ~WindowHelper() override;

    // Makes the window frameless (a shown window is shown again).
    void Attach(QWidget* window) override;
    void Detach() override;
    // Kept across Attach and Detach.
    void SetTitleBar(QWidget* titleBar);

    void SetBorderWidth(int width) { m_borderWidth = qMax(width, 0); }
    int GetBorderWidth() const { return m_borderWidth; }
    void SetMovable(bool movable) { m_movable = movable; }
    bool IsMovable() const { return m_movable; }
    void SetResizable(bool resizable) { m_resizable = resizable; }
    bool IsResizable() const { return m_resizable; }
    void SetRubberBandOnMove(bool on) { m_rubberBandOnMove = on; }
    bool IsRubberBandOnMove() const { return m_rubberBandOnMove; }
    void SetRubberBandOnResize(bool on) { m_rubberBandOnResize = on; }
    bool IsRubberBandOnResize() const { return m_rubberBandOnResize; }
    void SetDoubleClickMaximises(bool on) { m_doubleClickMaximises = on; }
    bool IsDoubleClickMaximises() const { return m_doubleClickMaximises; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::unique_ptr<NcWidgetData> m_data;
    QPointer<QWidget> m_titleBar;
    int m_borderWidth = 5;
    bool m_movable = true;
    bool m_resizable = true;
    bool m_rubberBandOnMove = false;
    bool m_rubberBandOnResize = false;
    bool m_doubleClickMaximises = true;
};

} // namespace gui

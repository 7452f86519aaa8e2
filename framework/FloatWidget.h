#pragma once

#include <functional>

#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QWidget>

namespace gui {

class DpiHelper;

// A frameless widget that floats over its parent as a window of its own and follows it:
// it moves and resizes with the parent, and hides while the parent or the parent's window
// is hidden or minimised.
class FloatWidget : public QWidget
{
    Q_OBJECT

public:
    // Receive the parent's size or its top-left corner in screen coordinates.
    using ResizeFunc = std::function<void(const QSize& size)>;
    using MoveFunc = std::function<void(const QPoint& pos)>;

    explicit FloatWidget(QWidget* parent = nullptr, bool floating = true);

    // Watches `window` instead of the parent's top-level window.
    void SetFilter(QObject* window);
    void SetCanShow(bool canShow);
    bool CanShow() const;
    // Shows or hides the widget as CanShow() says.
    void ShowWidget();
    void SetMove(const MoveFunc& move);
    void SetResize(const ResizeFunc& resize);

    // Covers the visible parent.
    virtual void UpdatePos();

public slots:
    void OnMove(QPoint pos);
    void OnResize(QSize size);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool m_canShow = true;
    QPointer<QWidget> m_window;
    DpiHelper* m_dpiHelper = nullptr;
    double m_lastDpi = 0.0;
    MoveFunc m_move;
    ResizeFunc m_resize;
};

} // namespace gui

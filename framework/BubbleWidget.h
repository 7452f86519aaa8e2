#pragma once

#include <QWidget>

#include "framework/WidgetHelper.h"

class QVBoxLayout;

namespace gui {

// A frameless window drawn as a speech bubble whose arrow points at a point or a widget; its
// content goes into GetLayout().
class BubbleWidget : public QWidget
{
    Q_OBJECT

public:
    explicit BubbleWidget(QWidget* parent = nullptr,
                          BubbleHelper::Direction direction = BubbleHelper::Top);

    BubbleHelper* GetBubble() const { return m_bubble; }
    QVBoxLayout* GetLayout() const { return m_layout; }

    // Sized to the content, then placed with the arrow's tip on `tip` (screen coordinates)
    // or on the middle of the anchor's facing side.
    void ShowAt(const QPoint& tip);
    void ShowAt(QWidget* anchor);

private:
    QVBoxLayout* m_layout;
    BubbleHelper* m_bubble;
};

} // namespace gui

#include "framework/BubbleWidget.h"

#include <QVBoxLayout>

namespace gui {

// Creates the bubble as a frameless tool-tip window that shows without taking focus. It has a
// vertical layout for content and a BubbleHelper that is attached to it and given the arrow's
// direction.
BubbleWidget::BubbleWidget(QWidget* parent, BubbleHelper::Direction direction)
    : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint),
      m_layout(LayoutHelper::CreateV(this)), m_bubble(new BubbleHelper(this))
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    m_bubble->Attach(this);
    m_bubble->SetDirection(direction);
}

void BubbleWidget::ShowAt(const QPoint& tip)
{
    adjustSize();
    m_bubble->MoveTo(tip);
    show();
    raise();
}

void BubbleWidget::ShowAt(QWidget* anchor)
{
    adjustSize();
    m_bubble->MoveTo(anchor);
    show();
    raise();
}

} // namespace gui

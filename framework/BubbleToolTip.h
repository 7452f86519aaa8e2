#pragma once

#include "framework/BubbleWidget.h"

class QLabel;
class QTimer;

namespace gui {

// A tooltip in a speech bubble. One shows at a time: a new one closes the last. It closes
// itself after the given time (0 keeps it) and when its anchor widget goes.
class BubbleToolTip final : public BubbleWidget
{
    Q_OBJECT

public:
    // Plain one-line text wider than this is wrapped.
    static constexpr int kWrapWidth = 300;

    static BubbleToolTip* ShowText(const QPoint& tip, const QString& text,
                                   BubbleHelper::Direction direction = BubbleHelper::Top,
                                   int msecs = 3000);
    static BubbleToolTip* ShowText(QWidget* anchor, const QString& text,
                                   BubbleHelper::Direction direction = BubbleHelper::Top,
                                   int msecs = 3000);

    QLabel* GetLabel() const { return m_label; }

private:
    BubbleToolTip(const QString& text, BubbleHelper::Direction direction, int msecs);

    QLabel* m_label;
};

} // namespace gui

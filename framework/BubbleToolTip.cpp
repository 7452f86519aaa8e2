/*
 * Builds the bubble tooltip. Plain one-line text is wrapped at kWrapWidth, a timer closes the
 * bubble, and a file-wide pointer to the bubble on screen lets each new one close the last. The
 * two ShowText forms differ in where the arrow points, and the anchor form also closes the bubble
 * when its anchor is destroyed.
 */
#include "framework/BubbleToolTip.h"

#include <QLabel>
#include <QPointer>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

namespace gui {

namespace {

// A guarded pointer: it turns null once the shown tooltip is deleted, so a tooltip that is already
// gone is never closed again.
QPointer<BubbleToolTip> s_current;

} // namespace

BubbleToolTip::BubbleToolTip(const QString& text, BubbleHelper::Direction direction, int msecs)
    : BubbleWidget(nullptr, direction), m_label(new QLabel(this))
{
    setAttribute(Qt::WA_DeleteOnClose);
    m_label->setObjectName(QStringLiteral("tooltip"));
    // Measured with the font the style sheet gives the label.
    m_label->ensurePolished();
    // Rich text and text with its own line breaks keep their lines.
    const bool plainOneLine = !Qt::mightBeRichText(text) && !text.contains(QLatin1Char('\n'));
    m_label->setText(plainOneLine ? Helper::AutoWarp(kWrapWidth, text, m_label->fontMetrics())
                                  : text);
    GetLayout()->addWidget(m_label);
    // Zero or a negative time sets no timer, so the bubble stays until replaced, closed or
    // orphaned by its anchor.
    if (msecs > 0) {
        QTimer::singleShot(msecs, this, &QWidget::close);
    }
    // Closing the previous bubble deletes it because of WA_DeleteOnClose, so at most one stays
    // alive.
    if (s_current) {
        s_current->close();
    }
    s_current = this;
}

BubbleToolTip* BubbleToolTip::ShowText(const QPoint& tip, const QString& text,
                                       BubbleHelper::Direction direction, int msecs)
{
    auto* tooltip = new BubbleToolTip(text, direction, msecs);
    tooltip->ShowAt(tip);
    return tooltip;
}

BubbleToolTip* BubbleToolTip::ShowText(QWidget* anchor, const QString& text,
                                       BubbleHelper::Direction direction, int msecs)
{
    // A null anchor gives no tooltip, and the caller receives null.
    if (!anchor) {
        return nullptr;
    }
    auto* tooltip = new BubbleToolTip(text, direction, msecs);
    connect(anchor, &QObject::destroyed, tooltip, &QWidget::close);
    tooltip->ShowAt(anchor);
    return tooltip;
}

} // namespace gui

/*
 * Keeps a cached elided copy of the label text and recomputes it whenever the text, the elide mode
 * or the width changes. It paints that copy in place of the full text unless eliding is off.
 */
#include "framework/ElidedLabel.h"

#include <QPainter>
#include <QStyle>

namespace gui {

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent)
{
}

void ElidedLabel::setText(const QString& text)
{
    QLabel::setText(text);
    UpdateElided();
}

void ElidedLabel::SetElideMode(Qt::TextElideMode mode)
{
    m_mode = mode;
    UpdateElided();
    update();
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    UpdateElided();
}

void ElidedLabel::UpdateElided()
{
    const QString full = text();
    // The width is the contents rect's, so the frame and margins take no room from the text.
    m_elided = fontMetrics().elidedText(full, m_mode, contentsRect().width(), Qt::TextShowMnemonic);
    // An empty tooltip when nothing was cut, so only shortened text carries one.
    setToolTip(m_elided == full ? QString() : full);
}

void ElidedLabel::paintEvent(QPaintEvent* event)
{
    if (m_mode == Qt::ElideNone) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    drawFrame(&painter);
    style()->drawItemText(&painter, contentsRect(), alignment(), palette(), isEnabled(), m_elided,
                          foregroundRole());
}

} // namespace gui

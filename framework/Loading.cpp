/*
 * Draws a spinner of spokes around the widget's centre, sized from the font height. A timer
 * advances the step to rotate it. A property animation grows it in through ShowLoadingProg, and
 * HideLoadingProg shrinks each spoke toward its outer end. Nothing is painted while both progress
 * values are 0.
 */
#include "framework/Loading.h"

#include <cmath>

#include <QEasingCurve>
#include <QEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QTimer>

namespace gui {

Loading::Loading(QWidget* parent) : QWidget(parent)
{
    UpdateGeometry();
}

void Loading::Start()
{
    // While a grow-in is running, a second Start returns early and does not restart it.
    if (m_growIn && m_growIn->state() == QAbstractAnimation::Running) {
        return;
    }
    m_showProg = 0;
    m_hideProg = 0;
    // The timer is created once and reused by later starts.
    if (!m_timer) {
        m_timer = new QTimer(this);
        m_timer->setInterval(kTickMs);
        connect(m_timer, &QTimer::timeout, this, [this] {
            ++m_step;
            update();
        });
    }
    m_timer->start();

    m_growIn = new QPropertyAnimation(this, "ShowLoadingProg", this);
    m_growIn->setStartValue(0);
    m_growIn->setEndValue(100);
    m_growIn->setDuration(kGrowInMs);
    // OutBack overshoots, so show progress briefly passes 100 and the spinner swells past its
    // final size before settling.
    m_growIn->setEasingCurve(QEasingCurve::OutBack);
    connect(m_growIn, &QPropertyAnimation::finished, this, [this] {
        // The animation deletes itself on stopping, so the pointer is dropped once it completes.
        m_growIn = nullptr;
        // If hide progress is already above 90 when the grow-in ends, the spinner is cleared
        // entirely.
        if (m_hideProg > 90) {
            SetShowLoadingProg(0);
        }
    });
    m_growIn->start(QAbstractAnimation::DeleteWhenStopped);
}

void Loading::Stop()
{
    if (m_growIn) {
        m_growIn->stop();
    }
    m_showProg = 0;
    m_hideProg = 0;
    update();
}

void Loading::SetColor(const QColor& color)
{
    m_color = color;
    update();
}

void Loading::SetShowLoadingProg(int progress)
{
    m_showProg = progress;
    update();
}

void Loading::SetHideLoadingProg(int progress)
{
    m_hideProg = progress;
    update();
}

void Loading::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    UpdateGeometry();
}

void Loading::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        UpdateGeometry();
    }
}

void Loading::UpdateGeometry()
{
    // The radii follow the font: a 16 px line height gives spokes from 4 to 6 px out, inside a 16
    // px square centred in the widget.
    const double h = fontMetrics().height();
    m_innerRadius = h / 4;
    m_outerRadius = 3 * h / 8;
    m_square = QRectF((width() - h) / 2, (height() - h) / 2, h, h);
}

void Loading::paintEvent(QPaintEvent*)
{
    if (m_showProg == 0 && m_hideProg == 0) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = m_square.center();
    // At show progress 50 the spokes are half size. Hide progress moves the inner end out toward
    // the outer one, so at 100 each spoke has zero length.
    const double outer = m_outerRadius * m_showProg / 100;
    const double grownInner = m_innerRadius * m_showProg / 100;
    const double inner = grownInner + m_hideProg * (outer - grownInner) / 100;
    // Integer division keeps fade × kSpokes at or below 170, so even the faintest spoke keeps an
    // alpha of at least 85.
    const int fade = 170 / kSpokes;
    for (int i = 0; i < kSpokes; ++i) {
        // Spokes sit 45° apart, and each tick's step shifts where the brightest one starts, which
        // rotates the fading pattern.
        const double angle = ((m_step % kSpokes) + i) * 45.0 * M_PI / 180.0;
        const double s = std::sin(angle);
        const double c = std::cos(angle);
        QColor color = m_color;
        color.setAlpha(255 - fade * (i + 1));
        painter.setPen(QPen(color, kPenWidth, Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin));
        painter.drawLine(QPointF(centre.x() + inner * s, centre.y() + inner * c),
                         QPointF(centre.x() + outer * s, centre.y() + outer * c));
    }
}

} // namespace gui

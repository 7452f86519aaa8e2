#include "framework/ShapeMask.h"

#include <QEvent>
#include <QImage>
#include <QTimer>
#include <QtMath>
#include <QWidget>

#include "platform/os/Windows.h"

namespace gui {

ShapeMask::ShapeMask(QWidget* widget) : QObject(widget), m_widget(widget)
{
    widget->installEventFilter(this);
}

void ShapeMask::Attach(QWidget* widget)
{
    if (widget && !widget->findChild<ShapeMask*>(QString(), Qt::FindDirectChildrenOnly)) {
        new ShapeMask(widget);
    }
}

QRegion ShapeMask::OpaqueRegion(const QImage& image)
{
    if (image.isNull()) {
        return QRegion();
    }
    const qreal ratio = image.devicePixelRatio();
    const QSize size = (QSizeF(image.size()) / ratio).toSize();
    if (!image.hasAlphaChannel()) {
        return QRegion(QRect(QPoint(), size));
    }
    // A pixel at a fractional scale touches device pixels it shares with its neighbours: it
    // counts only when all of them are opaque, since a partly covered one shows black without
    // a compositor (a grey line along the edge).
    const QImage alpha = image.convertToFormat(QImage::Format_Alpha8);
    // Where a pixel's edge falls on a device pixel's exactly, rounding must not take in the
    // neighbour.
    constexpr qreal kSlack = 1e-9;
    const auto first = [ratio](int at) { return qFloor(at * ratio + kSlack); };
    const auto end = [ratio](int at) { return qCeil((at + 1) * ratio - kSlack); };
    QRegion region;
    for (int y = 0; y < size.height(); ++y) {
        const int top = first(y);
        const int bottom = qMin(alpha.height(), end(y));
        int start = -1;
        for (int x = 0; x <= size.width(); ++x) {
            bool opaque = x < size.width();
            const int left = first(x);
            const int right = qMin(alpha.width(), end(x));
            for (int row = top; opaque && row < bottom; ++row) {
                const uchar* line = alpha.constScanLine(row);
                for (int column = left; opaque && column < right; ++column) {
                    opaque = line[column] == 0xff;
                }
            }
            if (opaque && start < 0) {
                start = x;
            } else if (!opaque && start >= 0) {
                region += QRect(start, y, x - start, 1);
                start = -1;
            }
        }
    }
    return region;
}

bool ShapeMask::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_widget) {
        return QObject::eventFilter(watched, event);
    }
    if (event->type() == QEvent::Show) {
        // Before the window is mapped (its layout has settled by now), so that its corners
        // are never drawn black, not even for a moment.
        Update();
    } else if (event->type() == QEvent::Resize && m_widget->isVisible() && !m_pending) {
        // Once the layout has followed and the children have their places.
        m_pending = true;
        QTimer::singleShot(0, this, [this] {
            m_pending = false;
            if (m_widget->isVisible()) {
                Update();
            }
        });
    }
    return QObject::eventFilter(watched, event);
}

void ShapeMask::Update()
{
    if (!m_widget->isWindow() || !m_widget->testAttribute(Qt::WA_TranslucentBackground)) {
        return;
    }
    os::WindowServer* windows = os::WindowServer::Instance();
    if (!windows || windows->HasCompositor()) {
        if (!m_widget->mask().isEmpty()) {
            m_widget->clearMask();
        }
        return;
    }
    // Drawn at the screen's scale, so that the shape follows the pixels the window shows.
    const qreal ratio = m_widget->devicePixelRatioF();
    QImage image(m_widget->size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    m_widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren | QWidget::IgnoreMask);
    const QRegion shape = OpaqueRegion(image);
    // A window drawn wholly transparent would vanish for good: it keeps its rectangle.
    if (!shape.isEmpty() && shape != m_widget->mask()) {
        m_widget->setMask(shape);
    }
}

} // namespace gui

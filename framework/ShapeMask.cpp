#include "framework/ShapeMask.h"

#include <QBitmap>
#include <QEvent>
#include <QImage>
#include <QTimer>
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
    if (image.isNull() || !image.hasAlphaChannel()) {
        return image.isNull() ? QRegion() : QRegion(image.rect());
    }
    return QRegion(QBitmap::fromImage(image.createAlphaMask(Qt::ThresholdAlphaDither)));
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
    QImage image(m_widget->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    m_widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren | QWidget::IgnoreMask);
    const QRegion shape = OpaqueRegion(image);
    // A window drawn wholly transparent would vanish for good: it keeps its rectangle.
    if (!shape.isEmpty() && shape != m_widget->mask()) {
        m_widget->setMask(shape);
    }
}

} // namespace gui

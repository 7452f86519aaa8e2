#pragma once

#include <QObject>
#include <QRegion>

class QImage;
class QWidget;

namespace gui {

// Shapes a translucent window to its own opaque pixels while no compositing manager runs:
// without one the X server shows a rounded panel's transparent corners black. With one the
// window keeps no shape, and its corners blend as drawn.
class ShapeMask final : public QObject
{
    Q_OBJECT

public:
    // Watches `widget`, which acts only while it is a translucent top-level window.
    static void Attach(QWidget* widget);
    // The pixels of `image`, in its device-independent pixels, drawn wholly opaque.
    static QRegion OpaqueRegion(const QImage& image);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit ShapeMask(QWidget* widget);
    void Update();

    QWidget* m_widget;
    bool m_pending = false;
};

} // namespace gui

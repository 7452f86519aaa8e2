/*
 * Renders a user's avatar as PNG bytes, setting each pixel directly. Pixels inside the inscribed
 * circle take a badge colour whose hue comes from the user id. Pixels that also fall inside one of
 * two ellipses, a head and a body, are white instead. Pixels outside the circle stay transparent.
 * The image is then saved as PNG into an in-memory buffer.
 */
#include "devserver/Avatar.h"

#include <QBuffer>
#include <QColor>
#include <QImage>

namespace devserver {

namespace {

// Normalises the offset by each radius, so the test is the unit-circle test, and points on the rim
// count as inside.
bool InEllipse(double x, double y, double cx, double cy, double rx, double ry)
{
    const double dx = (x - cx) / rx;
    const double dy = (y - cy) / ry;
    return dx * dx + dy * dy <= 1.0;
}

} // namespace

// The hue is userId*47 mod 360, so user 10001 gets hue 247. The body ellipse reaches below the
// badge circle and is cut off by the outer test.
QByteArray AvatarPng(qint64 userId, int size)
{
    // Painted pixel by pixel: QPainter would need a GUI application object for nothing.
    const QColor badge = QColor::fromHsv(static_cast<int>((userId * 47) % 360), 150, 220);
    const QColor figure(255, 255, 255);
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    const double r = size / 2.0;
    for (int py = 0; py < size; ++py) {
        for (int px = 0; px < size; ++px) {
            const double x = px + 0.5;
            const double y = py + 0.5;
            if (!InEllipse(x, y, r, r, r, r)) {
                continue;
            }
            const bool head = InEllipse(x, y, r, size * 0.38, size * 0.17, size * 0.17);
            const bool body = InEllipse(x, y, r, size * 0.92, size * 0.32, size * 0.30);
            image.setPixelColor(px, py, head || body ? figure : badge);
        }
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

} // namespace devserver

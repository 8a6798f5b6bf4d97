/*
 * Turns a widget into an image with shot() and scans such images pixel by pixel for bounding boxes
 * and colours.
 */
#include "WidgetPixels.h"

#include <QWidget>

namespace WidgetPixels {

// The common format without alpha lets difference() compare raw pixel values.
QImage shot(QWidget *widget)
{
    return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Compares the overlap of the two images; equal pixels throughout give a null rectangle.
QRect difference(const QImage &a, const QImage &b)
{
    QRect box;
    for (int y = 0; y < qMin(a.height(), b.height()); ++y)
        for (int x = 0; x < qMin(a.width(), b.width()); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                box |= QRect(x, y, 1, 1);
    return box;
}

QRect inked(const QImage &image, const QColor &background)
{
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (!near(image.pixelColor(x, y), background, 8))
                box |= QRect(x, y, 1, 1);
    return box;
}

QColor darkest(const QImage &image, const QRect &area)
{
    // White is also the result for an area that is empty or lies outside the image.
    QColor result(Qt::white);
    const QRect inside = area & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.lightness() < result.lightness())
                result = c;
        }
    return result;
}

bool near(const QColor &a, const QColor &b, int tolerance)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
        && qAbs(a.blue() - b.blue()) <= tolerance;
}

} // namespace WidgetPixels

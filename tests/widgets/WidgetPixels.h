#pragma once

#include <QColor>
#include <QImage>
#include <QRect>

class QWidget;

// What a widget shows on screen, for checks by pixel.
namespace WidgetPixels {

QImage shot(QWidget *widget);
// The bounding box of the pixels that differ between two images of the same size.
QRect difference(const QImage &a, const QImage &b);
// The bounding box of the pixels that are not `background`.
QRect inked(const QImage &image, const QColor &background);
// The darkest pixel within the rectangle (lowest lightness).
QColor darkest(const QImage &image, const QRect &area);
bool near(const QColor &a, const QColor &b, int tolerance = 2);

} // namespace WidgetPixels

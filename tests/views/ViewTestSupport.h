#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QStyle>

class QAbstractItemDelegate;
class QAbstractItemView;
class QFont;
class QModelIndex;
class QWidget;

// What the views' tests share: the application style sheet and font the views rely on, the
// viewport grabbed as an image, and colour probes on it.
namespace ViewTestSupport {

// Sets the application style sheet and a font present on every test machine.
void useApplicationLook();
// Shows the view at that size and waits until it is exposed.
bool showView(QWidget *view, const QSize &size);
QImage grabViewport(QAbstractItemView *view);
QColor pixel(const QImage &image, int x, int y);
// How many pixels of the area have exactly that colour.
int countColour(const QImage &image, const QRect &area, const QColor &colour);
// The leftmost column of the area holding a pixel that is not of the colour; -1 for none.
int firstColumnNotOf(const QImage &image, const QRect &area, const QColor &colour);
// The rightmost column of the area holding a pixel that is not of the colour; -1 for none.
int lastColumnNotOf(const QImage &image, const QRect &area, const QColor &colour);
// The number of pixels whose colour is dark (all channels below 100).
int countDark(const QImage &image, const QRect &area);
// One row painted by the delegate into a 40 pixels high image filled with the colour first,
// with the view's font at 15 pixels.
QImage paintDelegateRow(const QAbstractItemDelegate &delegate, const QModelIndex &index, QStyle::State state, int width,
                        const QFont &viewFont, const QColor &fill);

} // namespace ViewTestSupport

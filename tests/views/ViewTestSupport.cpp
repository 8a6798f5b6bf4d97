/*
 * Helpers that bring a widget on screen under a fixed look, turn it into an image and measure
 * colours in that image. Images come either from a whole viewport or from one row painted by a
 * delegate without any view; both are RGB32, so the same probes work on either. The probes take
 * inclusive pixel areas and do not clip them, so an area must lie inside the image.
 */
#include "tests/views/ViewTestSupport.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFont>
#include <QPainter>
#include <QStyleOptionViewItem>
#include <QTest>

#include "app/StyleSheet.h"

namespace ViewTestSupport {

void useApplicationLook()
{
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans")));
    qApp->setStyleSheet(QString::fromUtf8(styleSheetText()));
}

bool showView(QWidget *view, const QSize &size)
{
    view->resize(size);
    view->show();
    return QTest::qWaitForWindowExposed(view);
}

QImage grabViewport(QAbstractItemView *view)
{
    view->doItemsLayout(); // rows added since the last event-loop turn
    return view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QColor pixel(const QImage &image, int x, int y)
{
    return QColor(image.pixel(x, y));
}

int countColour(const QImage &image, const QRect &area, const QColor &colour)
{
    int n = 0;
    // QRect::bottom() is top + height - 1, hence the <=. An empty area runs no iteration and
    // counts 0.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (QColor(image.pixel(x, y)) == colour)
                ++n;
        }
    }
    return n;
}

int firstColumnNotOf(const QImage &image, const QRect &area, const QColor &colour)
{
    // Columns form the outer loop, so the first differing pixel already settles the leftmost
    // column.
    for (int x = area.left(); x <= area.right(); ++x) {
        for (int y = area.top(); y <= area.bottom(); ++y) {
            if (QColor(image.pixel(x, y)) != colour)
                return x;
        }
    }
    return -1;
}

int lastColumnNotOf(const QImage &image, const QRect &area, const QColor &colour)
{
    // Scans from the right edge inwards, so the first hit is the rightmost column.
    for (int x = area.right(); x >= area.left(); --x) {
        for (int y = area.top(); y <= area.bottom(); ++y) {
            if (QColor(image.pixel(x, y)) != colour)
                return x;
        }
    }
    return -1;
}

int countDark(const QImage &image, const QRect &area)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c(image.pixel(x, y));
            // All three channels must be low: (99, 99, 99) counts, while pure red (255, 0, 0) does
            // not.
            if (c.red() < 100 && c.green() < 100 && c.blue() < 100)
                ++n;
        }
    }
    return n;
}

QImage paintDelegateRow(const QAbstractItemDelegate &delegate, const QModelIndex &index, QStyle::State state, int width,
                        const QFont &viewFont, const QColor &fill)
{
    QImage image(width, 40, QImage::Format_RGB32);
    image.fill(fill);
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, width, 40);
    option.state = state;
    option.font = viewFont;
    // Changes the option's own copy; the caller's viewFont keeps its size.
    option.font.setPixelSize(15);
    QPainter painter(&image);
    delegate.paint(&painter, option, index);
    // Ends painting before the image is returned, so no painter is still active on it.
    painter.end();
    return image;
}

} // namespace ViewTestSupport

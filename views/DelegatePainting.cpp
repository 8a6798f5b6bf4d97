/*
 * Supplies pens and file icons and draws a row's edge marks, both marks taking their pens from
 * solidPen().
 */
#include "views/DelegatePainting.h"

#include <QPainter>

namespace DelegatePainting {

QPen solidPen(const QColor &colour, int width)
{
    return QPen(QBrush(colour), width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
}

QIcon fileIcon(const QString &path)
{
    QIcon icon;
    icon.addFile(path, QSize(), QIcon::Normal, QIcon::Off);
    return icon;
}

void paintSeparatorAndFocus(QPainter *painter, const QRect &r, QStyle::State state)
{
    painter->setPen(solidPen(QColor(232, 232, 232), 1));
    painter->drawLine(r.left(), r.bottom(), r.right(), r.bottom());
    if (state & QStyle::State_HasFocus) {
        painter->setPen(solidPen(QColor(0, 255, 0), 2));
        painter->setBrush(Qt::NoBrush);
        // A 2 px pen reaches 1 px either side of its path, so this inset keeps the frame within
        // the row, over the separator.
        painter->drawRect(QRect(QPoint(r.left() + 1, r.top() + 1), QPoint(r.right() - 1, r.bottom() - 1)));
    }
}

} // namespace DelegatePainting

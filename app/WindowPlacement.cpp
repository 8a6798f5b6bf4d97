/*
 * Fits a stored window rectangle into the screen's available area by limiting the size first and
 * then the position, whose limits depend on the size already limited.
 */
#include "app/WindowPlacement.h"

#include <QtGlobal>

QRect WindowPlacement::fitted(const QRect &stored, const QRect &available)
{
    // Without this return an empty area would give qBound() an upper limit below its lower one.
    if (available.isEmpty())
        return stored;
    const int width = qBound(1, stored.width(), available.width());
    const int height = qBound(1, stored.height(), available.height());
    // The last x at which the whole width still fits; right() is not used because it is left +
    // width - 1. For an area of 1920x1040 at 0,0 and a stored 800x2000 at 1800,-50, the size
    // becomes 800x1040, x becomes 1120 and y becomes 0.
    const int x = qBound(available.left(), stored.x(), available.left() + available.width() - width);
    const int y = qBound(available.top(), stored.y(), available.top() + available.height() - height);
    return QRect(x, y, width, height);
}

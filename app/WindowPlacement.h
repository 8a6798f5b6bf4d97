#pragma once

#include <QRect>

// Where a window stored in the configuration goes at start: a size that never exceeds the
// screen's available area, and a position that keeps the whole window on it. A stored size
// of 0 keeps the window's own size (given as the rectangle's size).
class WindowPlacement
{
public:
    static QRect fitted(const QRect &stored, const QRect &available);
};

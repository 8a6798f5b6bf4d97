#pragma once

#include <QIcon>
#include <QPen>
#include <QStyle>

class QPainter;
class QRect;

// Small painting pieces the list delegates share.
namespace DelegatePainting {

QPen solidPen(const QColor &colour, int width);
QIcon fileIcon(const QString &path);
// The grey line under a row and the green frame of the focused one.
void paintSeparatorAndFocus(QPainter *painter, const QRect &r, QStyle::State state);

} // namespace DelegatePainting

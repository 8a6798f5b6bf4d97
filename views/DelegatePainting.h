#pragma once

#include <QIcon>
#include <QPen>

// Small painting pieces the list delegates share.
namespace DelegatePainting {

QPen solidPen(const QColor &colour, int width);
QIcon fileIcon(const QString &path);

} // namespace DelegatePainting

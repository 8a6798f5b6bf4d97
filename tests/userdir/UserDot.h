#pragma once

#include <QImage>
#include <QString>
#include <QVariant>

// The directory's dot icons as the tests read them off a user row's decoration.
namespace UserDot {

// The decoration's icon at its own size, in one pixel format with the resource's.
QImage imageOf(const QVariant &decoration);
// A picture of the resources' ":/Data/" folder ("RedDot.png").
QImage resourceImage(const QString &name);
// Which dot the decoration shows ("RedDot", "GreenDotForUser", ...), by its pixels; "?" for none.
QString nameOf(const QVariant &decoration);

} // namespace UserDot

#include "UserDot.h"

#include <QIcon>

QImage UserDot::imageOf(const QVariant &decoration)
{
    const QIcon icon = decoration.value<QIcon>();
    return icon.pixmap(icon.availableSizes().value(0)).toImage().convertToFormat(QImage::Format_ARGB32);
}

QImage UserDot::resourceImage(const QString &name)
{
    return QImage(QStringLiteral(":/Data/") + name).convertToFormat(QImage::Format_ARGB32);
}

QString UserDot::nameOf(const QVariant &decoration)
{
    const QImage image = imageOf(decoration);
    for (const char *name : {"RedDot", "VioletDot", "GreenDot", "BlueDot", "RedDotForUser", "VioletDotForUser",
                             "GreenDotForUser", "BlueDotForUser"}) {
        if (image == resourceImage(QLatin1String(name) + ".png"))
            return QLatin1String(name);
    }
    return QStringLiteral("?");
}

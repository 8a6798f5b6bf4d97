/*
 * Compares the requested name without regard to case; others get null.
 */
#include "PassProbePlugin.h"

#include "PassProbe.h"

QObject *PassProbePlugin::create(const QString &name, const QString &)
{
    return name.compare(QLatin1String("tz83passprobe"), Qt::CaseInsensitive) == 0 ? new PassProbe : nullptr;
}

#pragma once

#include <QGenericPlugin>

// Makes a PassProbe when the program names "tz83passprobe" in QT_QPA_GENERIC_PLUGINS.
class PassProbePlugin : public QGenericPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "passprobe.json")

public:
    QObject *create(const QString &name, const QString &spec) override;
};

// zvdriver: a Qt generic plugin that lets a test drive the client's widgets from outside.
// Loaded by Qt itself through QT_PLUGIN_PATH and QT_QPA_GENERIC_PLUGINS=zvdriver:<socket>.
#include "WidgetDriver.h"

#include <QtGui/QGenericPlugin>

class DriverPlugin : public QGenericPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "zvdriver.json")

public:
    QObject *create(const QString &key, const QString &address) override
    {
        if (key.compare(QLatin1String("zvdriver"), Qt::CaseInsensitive) != 0)
            return nullptr;
        auto *driver = new WidgetDriver;
        if (!driver->connectTo(address)) {
            delete driver;
            return nullptr;
        }
        return driver;
    }
};

#include "DriverPlugin.moc"

#include "station/station_settings.h"

#include "shared/core/link_listener.h"
#include "shared/core/problem_report.h"
#include "shared/core/settings_file.h"

#include <QFileInfo>

StationSettings readStationSettings(const StationOptions &options, QString &error)
{
    StationSettings settings;
    settings.core = options;
    settings.web = WebRemoteSettings::read(options, error);
    if (!error.isEmpty())
        return {};
    settings.mqtt = MqttSettings::read(options.settingsFile, error);
    if (!error.isEmpty())
        return {};
    settings.house = HouseSettings::read(options, error);
    if (!error.isEmpty())
        return {};
    if (settings.mqtt.enabled() && !settings.mqtt.passwordFile.isEmpty()) {
        // Said once at start; the file is used all the same.
        if (const QString warning = readableByOthersWarning(
                settings.mqtt.passwordFile, QObject::tr("El fichero de la contraseña del broker"));
            !warning.isEmpty())
            reportOnStderr(warning);
    }
    return settings;
}

QStringList stationSettingsKeys()
{
    return MqttSettings::keys() << HouseSettings::keys() << QStringLiteral("users/*")
                                << QStringLiteral("tokens/*");
}

QStringList startupLines(const StationSettings &settings)
{
    const StationOptions &options = settings.core;
    QStringList lines;
    lines << (QFileInfo(options.settingsFile).isFile()
                  ? QObject::tr("Configuración leída de %1").arg(options.settingsFile)
                  : QObject::tr("Sin fichero de configuración (%1 no existe): valen los valores "
                                "por defecto")
                        .arg(options.settingsFile));
    lines << QObject::tr("Puerto TCP del cliente remoto: %1").arg(options.tcpPort);
    lines << QObject::tr("Puerto serie: %1").arg(options.serialDevice);
    lines << (!settings.web.enabled()
                  ? QObject::tr("Página web: ninguna (se abre con --web-port o [web] port)")
                  : QObject::tr("Página web: %1://%2:%3/")
                        .arg(settings.web.tls ? QStringLiteral("https") : QStringLiteral("http"),
                             LinkListener::localAddress())
                        .arg(settings.web.port));
    lines << (settings.house.hasStore()
                  ? QObject::tr("Almacén de la casa: %1").arg(settings.house.storePath)
                  : QObject::tr("Almacén de la casa: ninguno (se guarda con [house] store)"));
    const MqttSettings &mqtt = settings.mqtt;
    lines << (mqtt.enabled() ? QObject::tr("Broker MQTT: %1%2, temas bajo %3")
                                   .arg(mqtt.brokerName(),
                                        mqtt.caFile.isEmpty() ? QString() : QObject::tr(" con TLS"),
                                        mqtt.topic)
                             : QObject::tr("MQTT: ninguno (se enciende con [mqtt] host)"));
    return lines;
}

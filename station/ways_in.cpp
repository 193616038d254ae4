#include "ways_in.h"

#include "mqtt_bridge.h"
#include "mqtt_settings.h"
#include "problem_report.h"
#include "settings_file.h"
#include "station_core.h"
#include "web_remote.h"

#include <QFileInfo>

QString checkWaysIn(const ProgramOptions &options)
{
    QString error;
    WebRemote::loadTls(options.webCertificate, options.webKey, error);
    if (!error.isEmpty())
        return error;
    const MqttSettings mqtt = MqttSettings::read(options.settingsFile, error);
    if (!error.isEmpty())
        return error;
    if (mqtt.enabled() && !mqtt.passwordFile.isEmpty()) {
        // Said once at start; the file is used all the same.
        if (const QString warning = readableByOthersWarning(
                mqtt.passwordFile, QObject::tr("El fichero de la contraseña del broker"));
            !warning.isEmpty())
            reportOnStderr(warning);
    }
    return {};
}

void openWaysIn(StationCore &core)
{
    const ProgramOptions &options = core.options();
    if (options.webPort != 0) {
        QString error; // checked at start already
        new WebRemote(core, WebRemote::loadTls(options.webCertificate, options.webKey, error));
    }
    MqttBridge::open(core); // none while [mqtt] host is empty
}

QStringList stationSettingsKeys()
{
    return MqttSettings::keys() << QStringLiteral("users/*");
}

QStringList startupLines(const ProgramOptions &options)
{
    QStringList lines;
    lines << (QFileInfo(options.settingsFile).isFile()
                  ? QObject::tr("Configuración leída de %1").arg(options.settingsFile)
                  : QObject::tr("Sin fichero de configuración (%1 no existe): valen los valores "
                                "por defecto")
                        .arg(options.settingsFile));
    lines << QObject::tr("Puerto TCP del cliente remoto: %1").arg(options.tcpPort);
    lines << QObject::tr("Puerto serie: %1").arg(options.serialDevice);
    lines << (options.webPort == 0
                  ? QObject::tr("Página web: ninguna (se abre con --web-port o [web] port)")
                  : QObject::tr("Página web: %1://%2:%3/")
                        .arg(options.webCertificate.isEmpty() ? QStringLiteral("http")
                                                              : QStringLiteral("https"),
                             LinkListener::localAddress())
                        .arg(options.webPort));
    QString error; // checked at start already
    const MqttSettings mqtt = MqttSettings::read(options.settingsFile, error);
    lines << (mqtt.enabled() ? QObject::tr("Broker MQTT: %1%2, temas bajo %3")
                                   .arg(mqtt.brokerName(),
                                        mqtt.caFile.isEmpty() ? QString() : QObject::tr(" con TLS"),
                                        mqtt.topic)
                             : QObject::tr("MQTT: ninguno (se enciende con [mqtt] host)"));
    return lines;
}

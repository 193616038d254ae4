#include "ways_in.h"

#include "mqtt_bridge.h"
#include "mqtt_settings.h"
#include "problem_report.h"
#include "settings_file.h"
#include "station_core.h"
#include "web_remote.h"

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

#include "shared/core/problem_report.h"
#include "shared/core/settings_file.h"
#include "shared/core/termination_signals.h"
#include "shared/widgets/forms.h"
#include "station/commands/history_printer.h"
#include "station/commands/schedule_command.h"
#include "station/commands/set_password.h"
#include "station/commands/station_client.h"
#include "station/commands/token_command.h"
#include "station/core/station_options.h"
#include "station/core/users.h"
#include "station/headless.h"
#include "station/shell/main_window.h"
#include "station/store/house_store.h"
#include "station/ways_in.h"

#include <QApplication>

#include <memory>

int main(int argc, char *argv[])
{
    // Qt's own event dispatcher wakes for an arrival sooner than GLib's (see
    // bench/README.md); QT_NO_GLIB set empty brings GLib's back.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    StationOptions options;
    const std::unique_ptr<QCoreApplication> app = makeApplication(
        argc, argv, stationCommandLine(),
        [&options](QCoreApplication &app) {
            readStationCommandLine(app, options, stationSettingsKeys());
        },
        QObject::tr("la estación sin ventana: lumstation --headless"));
    if (!app)
        return 1;

    if (!options.setPasswordUser.isEmpty())
        return setPasswordFromInput(options);
    if (options.sendText)
        return sendToStation(*options.sendText, options.tcpPort);
    if (options.status)
        return askStationStatus(options.tcpPort);
    if (!options.awayAction.isEmpty())
        return askStationAway(options.awayAction, options.awayRooms, options.tcpPort);
    if (!options.tokenAction.isEmpty())
        return runTokenCommand(options);
    QString error;
    const StationSettings settings = readStationSettings(options, error);
    if (!error.isEmpty()) {
        reportOnStderr(error);
        return 2;
    }
    if (!options.scheduleAction.isEmpty())
        return runScheduleCommand(options, settings.house);
    if (options.history)
        return printHistory(options, settings.house);
    // Said once, at start, in both modes; the file is used all the same.
    if (UserDirectory(options.settingsFile).holdsHashes())
        if (const QString warning = readableByOthersWarning(
                options.settingsFile, QObject::tr("El fichero de configuración con contraseñas"));
            !warning.isEmpty())
            reportOnStderr(warning);
    if (!options.headless && !qobject_cast<QApplication *>(app.get())) {
        // "--set-password", "--headless", "--help" or "--version" was the
        // value of another option.
        reportOnStderr(QObject::tr("opciones no válidas: --set-password, --headless, --help o "
                                   "--version como valor de otra opción"));
        return 2;
    }
    bool refused = false;
    const std::unique_ptr<HouseStore> store = openHouseStore(settings.house, refused);
    if (refused)
        return 2;
    for (const QString &line : startupLines(settings))
        reportOnStderr(line);
    if (options.headless)
        return runHeadless(settings, store.get());

    MainWindow window(settings.core);
    QObject::connect(
        &window, &MainWindow::stationStarted, &window,
        [&settings, &store](StationCore &core) { openWaysIn(core, settings, store.get()); });
    window.show();
    quitOnTerminationSignals();
    if (options.openControlPanel)
        window.openControlPanel();
    return app->exec();
}

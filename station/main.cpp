#include "shared/core/problem_report.h"
#include "shared/core/program_options.h"
#include "shared/core/settings_file.h"
#include "shared/core/termination_signals.h"
#include "shared/widgets/forms.h"
#include "station/api/local_commands.h"
#include "station/core/users.h"
#include "station/headless.h"
#include "station/history_printer.h"
#include "station/schedule_command.h"
#include "station/set_password.h"
#include "station/shell/main_window.h"
#include "station/store/house_store.h"
#include "station/token_command.h"
#include "station/ways_in.h"

#include <QApplication>

#include <cstring>
#include <memory>

namespace {

// Changing a password, the headless station, printing the history, editing
// the schedule, asking the running station (--send, --status, --away) and the API's
// tokens open no window, so they need no display either.
bool opensNoWindow(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--set-password") == 0
            || std::strncmp(argv[i], "--set-password=", 15) == 0
            || std::strcmp(argv[i], "--headless") == 0 || std::strcmp(argv[i], "--history") == 0
            || std::strcmp(argv[i], "--schedule") == 0
            || std::strncmp(argv[i], "--schedule=", 11) == 0)
            return true;
    for (int i = 1; i < argc; ++i)
        for (const char *option : {"--send", "--status", "--token", "--away"})
            if (std::strcmp(argv[i], option) == 0
                || (std::strncmp(argv[i], option, std::strlen(option)) == 0
                    && argv[i][std::strlen(option)] == '='))
                return true;
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    // Qt's own event dispatcher wakes for an arrival sooner than GLib's (see
    // bench/README.md); QT_NO_GLIB set empty brings GLib's back.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    const std::unique_ptr<QCoreApplication> app
        = makeApplication(argc, argv, opensNoWindow(argc, argv),
                          QObject::tr("la estación sin ventana: lumstation --headless"));
    if (!app)
        return 1;
    const ProgramOptions options = parseProgramOptions(
        *app, QStringLiteral("lumstation"),
        QObject::tr("Estación de control: enciende y apaga las luces de la casa por el "
                    "puerto serie y atiende a un cliente remoto por TCP."),
        ProgramOption::SerialPort | ProgramOption::TcpPort | ProgramOption::StationLink
            | ProgramOption::ControlPanel | ProgramOption::Database | ProgramOption::SetPassword
            | ProgramOption::Headless | ProgramOption::WebRemote | ProgramOption::HouseStore
            | ProgramOption::History | ProgramOption::Schedule | ProgramOption::LocalCommands
            | ProgramOption::ApiTokens,
        stationSettingsKeys());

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
        return runScheduleCommand(settings);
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

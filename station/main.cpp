#include "main_window.h"
#include "problem_report.h"
#include "program_options.h"
#include "set_password.h"

#include <QApplication>

#include <cstring>
#include <memory>

namespace {

// Changing a password opens no window, so it needs no display either.
bool changesPassword(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--set-password") == 0
            || std::strncmp(argv[i], "--set-password=", 15) == 0)
            return true;
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    const std::unique_ptr<QCoreApplication> app(changesPassword(argc, argv)
                                                    ? new QCoreApplication(argc, argv)
                                                    : new QApplication(argc, argv));
    const ProgramOptions options = parseProgramOptions(
        *app, QStringLiteral("lumstation"),
        QObject::tr("Estación de control: enciende y apaga las luces de la casa por el "
                    "puerto serie y atiende a un cliente remoto por TCP."),
        ProgramOption::SerialPort | ProgramOption::TcpPort | ProgramOption::StationLink
            | ProgramOption::ControlPanel | ProgramOption::Database | ProgramOption::SetPassword);

    if (!options.setPasswordUser.isEmpty())
        return setPasswordFromInput(options);
    if (!qobject_cast<QApplication *>(app.get())) {
        // "--set-password" was the value of another option.
        reportOnStderr(QObject::tr("falta el usuario de --set-password"));
        return 2;
    }

    MainWindow window(options);
    window.show();
    if (options.openControlPanel)
        window.openControlPanel();
    return app->exec();
}

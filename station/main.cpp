#include "mdiform1.h"
#include "program_options.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const ProgramOptions options = parseProgramOptions(
        app, QStringLiteral("lumstation"),
        QObject::tr("Estación de control: enciende y apaga las luces de la casa por el "
                    "puerto serie y atiende a un cliente remoto por TCP."),
        ProgramOption::SerialPort | ProgramOption::TcpPort | ProgramOption::StationLink
            | ProgramOption::ControlPanel | ProgramOption::Database);

    MDIForm1 window(options);
    window.show();
    if (options.openControlPanel)
        window.openControlPanel();
    return app.exec();
}

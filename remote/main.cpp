#include "remote_window.h"
#include "program_options.h"
#include "termination_signals.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const ProgramOptions options = parseProgramOptions(
        app, QStringLiteral("lumremote"),
        QObject::tr("Cliente remoto: se conecta a la estación por TCP, le envía órdenes de luz "
                    "y muestra en su plano de la casa las que pasan por él."),
        ProgramOption::TcpPort | ProgramOption::RemoteHost);

    RemoteWindow window(options);
    window.show();
    quitOnTerminationSignals();
    return app.exec();
}

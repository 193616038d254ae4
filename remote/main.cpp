#include "remote/remote_window.h"
#include "shared/core/problem_report.h"
#include "shared/core/program_options.h"
#include "shared/core/termination_signals.h"
#include "shared/widgets/forms.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    CommandLineTable table;
    table.program = QStringLiteral("lumremote");
    table.description
        = QObject::tr("Cliente remoto: se conecta a la estación por TCP, le envía órdenes de luz "
                      "y muestra en su plano de la casa las que pasan por él.");
    table.shared = ProgramOption::TcpPort | ProgramOption::RemoteHost;
    ProgramOptions options;
    const std::unique_ptr<QCoreApplication> app = makeApplication(
        argc, argv, table, [&](QCoreApplication &app) { readCommandLine(app, table, options); });
    if (!app)
        return 1;
    if (!qobject_cast<QApplication *>(app.get())) {
        // "--help" or "--version" was the value of another option.
        reportOnStderr(QObject::tr("opciones no válidas: --help o --version como valor de otra "
                                   "opción"));
        return 2;
    }

    RemoteWindow window(options);
    window.show();
    quitOnTerminationSignals();
    return app->exec();
}

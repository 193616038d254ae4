#include "board/board_window.h"
#include "shared/core/problem_report.h"
#include "shared/core/program_options.h"
#include "shared/core/termination_signals.h"
#include "shared/widgets/forms.h"

#include <QApplication>
#include <QMessageBox>

int main(int argc, char *argv[])
{
    CommandLineTable table;
    table.program = QStringLiteral("lumboard");
    table.description
        = QObject::tr("Panel de la maqueta: muestra en el plano de la casa las órdenes de luz "
                      "que llegan por el puerto serie.");
    table.shared = ProgramOption::SerialPort;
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

    BoardWindow window(options.serialDevice);
    if (!window.load()) {
        reportOnStderr(window.errorString());
        QMessageBox::critical(nullptr, window.windowTitle(), window.errorString());
        return 1;
    }
    window.show();
    quitOnTerminationSignals();
    return app->exec();
}

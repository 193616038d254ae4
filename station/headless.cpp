#include "station/headless.h"

#include "shared/core/problem_report.h"
#include "shared/core/termination_signals.h"
#include "station/core/station_core.h"
#include "station/ways_in.h"

#include <QCoreApplication>

int runHeadless(const StationSettings &settings, HouseStore *store)
{
    StationCore core(settings.core);
    QObject::connect(&core, &StationCore::logged, &core,
                     [](const QString &line, StationCore::LineKind kind) {
                         // Problems are on standard error already. What a client
                         // sent is shown with its control characters escaped.
                         if (kind == StationCore::LineKind::Plain)
                             reportOnStderr(LogFile::entryText(line));
                     });
    quitOnTerminationSignals();
    core.start();
    openWaysIn(core, settings, store);
    return QCoreApplication::exec();
}

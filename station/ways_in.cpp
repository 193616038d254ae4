#include "ways_in.h"

#include "station_core.h"

QString checkWaysIn(const ProgramOptions &options)
{
    Q_UNUSED(options);
    return {};
}

void openWaysIn(StationCore &core)
{
    Q_UNUSED(core); // none is on yet
}

// The schedule's settings in the station's settings file: where the house
// is, for sunrise and sunset.
//
//   [house]
//   latitude=40.42     (degrees, north positive, -90 to 90)
//   longitude=-3.70    (degrees, east positive, -180 to 180)
//
// Both or neither; without them, entries at sunrise or sunset are refused.
#pragma once

#include "station/schedule/sun_times.h"

#include <QStringList>

#include <optional>

struct ProgramOptions;

struct ScheduleSettings
{
    std::optional<SunPlace> place;

    // A bad value gives empty settings and, in error, a message naming the
    // file, the key and the value.
    static ScheduleSettings read(const ProgramOptions &options, QString &error);
    static QStringList keys();
};

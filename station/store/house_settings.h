// The [house] group of the station's settings file: where the house's
// store is and how it is used.
//
//   [house]
//   store=/var/lib/lum/casa.sqlite   (default casa.sqlite in the data folder;
//                                     set empty: no store, as before it)
//   resend_on_start=false            (true: at start, "apagar" and each
//                                     remembered lit room go out on the line)
//   history_days=400                 (changes older than this are pruned daily)
//   watts=ba:60,co:100               (each room's lamps, for the page's kWh)
//   latitude=40.42                   (degrees, north positive, -90 to 90)
//   longitude=-3.70                  (degrees, east positive, -180 to 180)
//
// The place, both or neither, is for sunrise and sunset; without it, the
// schedule's entries at sunrise or sunset are refused.
#pragma once

#include "shared/core/rooms.h"

#include <QString>
#include <QStringList>

#include <array>
#include <optional>

struct StationOptions;

// The house's position: degrees, north and east positive.
struct HousePlace
{
    double latitude = 0;
    double longitude = 0;
};

struct HouseSettings
{
    static constexpr int DefaultHistoryDays = 400;
    static constexpr int MaxHistoryDays = 100 * 366;
    static constexpr int MaxWatts = 100000;

    QString storePath; // empty: no store
    bool resendOnStart = false;
    int historyDays = DefaultHistoryDays;
    std::array<int, RoomCount> watts{}; // 0: not given
    std::optional<HousePlace> place;

    bool hasStore() const { return !storePath.isEmpty(); }
    bool hasWatts() const;

    // --store wins over [house] store; a relative path is taken from the
    // settings file's folder. A bad value gives empty settings and, in
    // error, a message naming the file, the key and the value.
    static HouseSettings read(const StationOptions &options, QString &error);
    static QStringList keys();
};

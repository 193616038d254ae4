// Sunrise and sunset at the house, to the standard definition (the upper
// limb on a flat horizon through the standard refraction).
#pragma once

#include "station/store/house_settings.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTimeZone>

// The house's position, as [house] gives it.
using SunPlace = HousePlace;

struct SunDay
{
    QDateTime sunrise; // UTC; invalid when the sun does not rise that day
    QDateTime sunset;  // UTC; invalid when it does not set
    QString reason;    // why one is missing, in Spanish; empty when both are there
};

// The sun's rise and set on a day of the house's calendar (local date in
// the time zone). Polar day and night give no times and a reason.
SunDay sunDay(const SunPlace &place, QDate localDate, const QTimeZone &zone);

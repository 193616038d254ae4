// When an entry of the schedule runs next.
#pragma once

#include "station/schedule/schedule_days.h"
#include "station/schedule/schedule_entry.h"
#include "station/schedule/sun_times.h"

#include <QDateTime>
#include <QTimeZone>

#include <optional>

struct NextRun
{
    QDateTime at; // UTC; invalid when the entry will not run
    QDate day;    // the day of the zone's calendar whose run it is
    QString note; // in Spanish: why a day was passed over, or why it never runs
};

// For showing a run in the zone's local time: "2026-12-14 23:30", "nunca" for
// none, its note after it in brackets.
QString nextRunText(const NextRun &run, const QTimeZone &zone);

// The same run as a person reads it from now: "hoy 17:45", "mañana 00:30",
// "sáb 19, 08:18" within the week, "sáb 19 dic, 08:18" past it; "nunca"
// for none; its note after it in brackets.
QString nextRunDayText(const NextRun &run, const QTimeZone &zone, const QDateTime &now);

// How far ahead a run is looked for: a year, and a polar night besides.
inline constexpr int NextRunSearchDays = 400;

// The entry's first run strictly after the moment. Each day's run is its
// time on that day of the zone's calendar (the sun's event and its offset
// for a sun entry), moved by that day's draw of the spread, as days keeps
// it; a day up to days' last run day is passed over, so that no day runs
// twice. A time in the hour clocks skip runs at the first minute after the
// skip; a time in the hour they repeat runs once, at its first occurrence.
// Without a place a sun entry never runs.
NextRun nextRun(const ScheduleEntry &entry, const std::optional<SunPlace> &place,
                const QTimeZone &zone, const QDateTime &after, ScheduleDays &days);
// A one-off look with nothing kept: an entry's spread is drawn afresh.
NextRun nextRun(const ScheduleEntry &entry, const std::optional<SunPlace> &place,
                const QTimeZone &zone, const QDateTime &after);

// The moment (UTC) a wall-clock time of the zone's calendar stands for:
// the first of two in the repeated hour, the end of the skip in the skipped one.
QDateTime wallTimeMoment(QDate date, QTime time, const QTimeZone &zone);

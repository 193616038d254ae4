// One entry of the house's schedule: a light command sent by the clock, at
// a time of day or at sunrise or sunset, on chosen days of the week. Read
// and checked from text fields, as a form or a command line gives them.
#pragma once

#include "shared/core/rooms.h"

#include <QString>
#include <QTime>
#include <QVector>

#include <optional>

enum class ScheduleAnchor { Clock, Sunrise, Sunset };

struct ScheduleEntry
{
    static constexpr int MaxNameLength = 40;
    static constexpr int MaxSpreadMinutes = 120;
    static constexpr int MaxOffsetMinutes = 240;
    static constexpr int MaxEntries = 200;
    // Bit 0 Monday ... bit 6 Sunday, as QDate::dayOfWeek() - 1.
    static constexpr int EveryDay = 0x7f;

    QString name;
    ScheduleAnchor anchor = ScheduleAnchor::Clock;
    QTime time;            // the clock's time; meaningful for Clock only
    int offsetMinutes = 0; // after (or, negative, before) the sun's event
    int days = EveryDay;
    int spreadMinutes = 0; // each day's run moved at random within ± this
    LightCommand command;
    bool enabled = true;

    bool runsOn(int dayOfWeek) const { return days & (1 << (dayOfWeek - 1)); }
    bool followsSun() const { return anchor != ScheduleAnchor::Clock; }

    // The texts the fields read back, in the forms parse() accepts.
    QString whenText() const;
    QString daysText() const;
    QString commandText() const { return lightCommandText(command).toString(); }

    friend bool operator==(const ScheduleEntry &a, const ScheduleEntry &b);
    friend bool operator!=(const ScheduleEntry &a, const ScheduleEntry &b) { return !(a == b); }
};

// An entry as text, field by field.
//   name     "jardín al anochecer" (1 to MaxNameLength characters)
//   when     "23:30", "amanecer", "anochecer", "anochecer+30", "amanecer-15"
//   days     "todos" (or empty), "laborables", "fin de semana", "lu,mi,vi",
//            "lu-vi", "sa-do"
//   spread   minutes, 0 (or empty) to MaxSpreadMinutes
//   command  a light command: a room's code, its dark form or "apagar"
//   enabled  "sí", "si", "no", "true", "false" (empty: sí)
struct ScheduleFields
{
    QString name;
    QString when;
    QString days;
    QString spread;
    QString command;
    QString enabled;

    static ScheduleFields of(const ScheduleEntry &entry);
};

// The entry the fields say, or nothing and, in error, which field is wrong
// and why, in Spanish. hasSunPlace: whether the house's coordinates are
// known; without them a sunrise or sunset entry is refused.
std::optional<ScheduleEntry> parseScheduleEntry(const ScheduleFields &fields, bool hasSunPlace,
                                                QString &error);

// Checks a whole set: at most MaxEntries, names unique (letter case aside).
bool checkScheduleSet(const QVector<ScheduleEntry> &entries, QString &error);

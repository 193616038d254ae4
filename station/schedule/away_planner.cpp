#include "station/schedule/away_planner.h"

#include "station/schedule/next_run.h"

#include <QCoreApplication>
#include <QLocale>
#include <QRandomGenerator>

#include <algorithm>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("AwayPlanner", text);
}

constexpr int DaysInWeek = 7;

} // namespace

std::pair<qint64, qint64> awayHistorySpan(QDate today, const QTimeZone &zone)
{
    const QDate day = today.addDays(-DaysInWeek);
    return {wallTimeMoment(day, QTime(0, 0), zone).toMSecsSinceEpoch(),
            wallTimeMoment(day.addDays(1), QTime(0, 0), zone).toMSecsSinceEpoch()};
}

AwayPlan planAway(const HouseHistory &weekBefore, QDate today, const QTimeZone &zone,
                  const QVector<RoomId> &rooms, quint32 seed)
{
    AwayPlan plan;
    const QDate day = today.addDays(-DaysInWeek);
    if (rooms.isEmpty()) {
        plan.reason = tr("no hay habitaciones elegidas para el modo ausente");
        return plan;
    }
    for (RoomId room : rooms)
        plan.atStart.append({wallTimeMoment(today, QTime(0, 0), zone), room,
                             weekBefore.litAtStart[static_cast<int>(room)]});

    QRandomGenerator generator(seed);
    std::array<QDateTime, RoomCount> previous{};
    for (const HouseChange &change : weekBefore.changes) {
        if (change.isGap() || !rooms.contains(change.room))
            continue;
        // The same wall-clock time today, whatever the clocks did between.
        const QDateTime then
            = QDateTime::fromMSecsSinceEpoch(change.atUtcMs, Qt::UTC).toTimeZone(zone);
        const QDateTime sameTimeToday = wallTimeMoment(today, then.time(), zone);
        const int shift
            = generator.bounded(-AwayPlan::MaxShiftMinutes, AwayPlan::MaxShiftMinutes + 1);
        QDateTime at = sameTimeToday.addSecs(qint64(shift) * 60);
        QDateTime &last = previous[static_cast<int>(change.room)];
        if (last.isValid() && at < last)
            at = last;
        last = at;
        plan.changes.append({at, change.room, change.lit});
    }
    std::stable_sort(plan.changes.begin(), plan.changes.end(),
                     [](const AwayChange &a, const AwayChange &b) { return a.at < b.at; });
    if (plan.changes.isEmpty())
        plan.reason = tr("la historia del %1 no tiene cambios de las habitaciones elegidas: el "
                         "modo ausente no enciende nada hoy")
                          .arg(QLocale(QLocale::Spanish).toString(day, u"dddd dd/MM/yyyy"));
    return plan;
}

#include "station/schedule/next_run.h"

#include <QCoreApplication>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("NextRun", text);
}

constexpr qint64 MsPerMinute = 60 * 1000;
constexpr qint64 HalfDayMs = 12 * 60 * MsPerMinute;

} // namespace

QDateTime wallTimeMoment(QDate date, QTime time, const QTimeZone &zone)
{
    // The wall time read as if it were UTC, then each offset the zone has
    // around it tried: the one that maps back to itself is the answer.
    const qint64 wall = QDateTime(date, time, Qt::UTC).toMSecsSinceEpoch();
    const auto offsetAt = [&zone](qint64 ms) {
        return qint64(zone.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC))) * 1000;
    };
    const qint64 before = offsetAt(wall - HalfDayMs);
    const qint64 after = offsetAt(wall + HalfDayMs);
    // The larger offset gives the earlier moment: in a repeated hour, both
    // map back and the first occurrence wins.
    for (qint64 offset : {std::max(before, after), std::min(before, after)}) {
        const qint64 moment = wall - offset;
        if (offsetAt(moment) == offset)
            return QDateTime::fromMSecsSinceEpoch(moment, Qt::UTC);
    }
    // In the hour the clocks skip: the first moment after the skip.
    const QTimeZone::OffsetData skip
        = zone.nextTransition(QDateTime::fromMSecsSinceEpoch(wall - after, Qt::UTC));
    return skip.atUtc.toUTC();
}

QString nextRunText(const NextRun &run, const QTimeZone &zone)
{
    QString text = run.at.isValid()
        ? run.at.toTimeZone(zone).toString(QStringLiteral("yyyy-MM-dd HH:mm"))
        : tr("nunca");
    if (!run.note.isEmpty())
        text += QStringLiteral(" (") + run.note + u')';
    return text;
}

QString nextRunDayText(const NextRun &run, const QTimeZone &zone, const QDateTime &now)
{
    static const char *const Weekdays[]
        = {QT_TRANSLATE_NOOP("NextRun", "lun"), QT_TRANSLATE_NOOP("NextRun", "mar"),
           QT_TRANSLATE_NOOP("NextRun", "mié"), QT_TRANSLATE_NOOP("NextRun", "jue"),
           QT_TRANSLATE_NOOP("NextRun", "vie"), QT_TRANSLATE_NOOP("NextRun", "sáb"),
           QT_TRANSLATE_NOOP("NextRun", "dom")};
    static const char *const Months[]
        = {QT_TRANSLATE_NOOP("NextRun", "ene"), QT_TRANSLATE_NOOP("NextRun", "feb"),
           QT_TRANSLATE_NOOP("NextRun", "mar"), QT_TRANSLATE_NOOP("NextRun", "abr"),
           QT_TRANSLATE_NOOP("NextRun", "may"), QT_TRANSLATE_NOOP("NextRun", "jun"),
           QT_TRANSLATE_NOOP("NextRun", "jul"), QT_TRANSLATE_NOOP("NextRun", "ago"),
           QT_TRANSLATE_NOOP("NextRun", "sep"), QT_TRANSLATE_NOOP("NextRun", "oct"),
           QT_TRANSLATE_NOOP("NextRun", "nov"), QT_TRANSLATE_NOOP("NextRun", "dic")};
    QString text = tr("nunca");
    if (run.at.isValid()) {
        const QDateTime local = run.at.toTimeZone(zone);
        const QDate date = local.date();
        const qint64 days = now.toTimeZone(zone).date().daysTo(date);
        const QString time = local.toString(QStringLiteral("HH:mm"));
        const QString weekday = tr(Weekdays[date.dayOfWeek() - 1]);
        if (days == 0)
            text = tr("hoy %1").arg(time);
        else if (days == 1)
            text = tr("mañana %1").arg(time);
        else if (days > 1 && days < 7)
            text = QStringLiteral("%1 %2, %3").arg(weekday).arg(date.day()).arg(time);
        else
            text = QStringLiteral("%1 %2 %3, %4")
                       .arg(weekday)
                       .arg(date.day())
                       .arg(tr(Months[date.month() - 1]), time);
    }
    if (!run.note.isEmpty())
        text += QStringLiteral(" (") + run.note + u')';
    return text;
}

NextRun nextRun(const ScheduleEntry &entry, const std::optional<SunPlace> &place,
                const QTimeZone &zone, const QDateTime &after)
{
    ScheduleDays inMemory;
    return nextRun(entry, place, zone, after, inMemory);
}

NextRun nextRun(const ScheduleEntry &entry, const std::optional<SunPlace> &place,
                const QTimeZone &zone, const QDateTime &after, ScheduleDays &days)
{
    NextRun next;
    if (!entry.enabled) {
        next.note = tr("desactivado");
        return next;
    }
    if (entry.days == 0) {
        next.note = tr("ningún día de la semana");
        return next;
    }
    if (entry.followsSun() && !place) {
        next.note = tr("sin la posición de la casa ([house] latitude= y longitude=) no hay "
                       "amanecer ni anochecer");
        return next;
    }
    const QDate lastRun = days.lastRunDay(entry);
    // A run may move to the day before by its spread or offset: start there.
    const QDate first = after.toTimeZone(zone).date().addDays(-1);
    for (int day = 0; day <= NextRunSearchDays; ++day) {
        const QDate date = first.addDays(day);
        if (!entry.runsOn(date.dayOfWeek()))
            continue;
        QDateTime at;
        if (entry.followsSun()) {
            const SunDay sun = sunDay(*place, date, zone);
            at = entry.anchor == ScheduleAnchor::Sunrise ? sun.sunrise : sun.sunset;
            if (!at.isValid()) {
                if (next.note.isEmpty() && date >= after.toTimeZone(zone).date())
                    next.note = sun.reason;
                continue;
            }
            at = at.addSecs(qint64(entry.offsetMinutes + days.spread(entry, date)) * 60);
        } else {
            // The spread moves the wall-clock time, so that the run keeps
            // its place on the house's clock across a change of the clocks.
            const QDateTime wall = QDateTime(date, entry.time, Qt::UTC)
                                       .addSecs(qint64(days.spread(entry, date)) * 60);
            at = wallTimeMoment(wall.date(), wall.time(), zone);
        }
        if (at <= after)
            continue;
        if (lastRun.isValid() && date <= lastRun) {
            // Its time changed, or the clock went back, after the day's run.
            if (next.note.isEmpty())
                next.note = tr("el del %1 ya se hizo").arg(date.toString(u"dd/MM"));
            continue;
        }
        next.at = at;
        next.day = date;
        return next;
    }
    if (next.note.isEmpty())
        next.note = tr("no se ejecuta en los próximos %1 días").arg(NextRunSearchDays);
    return next;
}

// Each schedule entry's days: the day's draw of its random spread, and the
// last day whose run it made. Kept in the house's store, so that the
// station, its page and lumstation --schedule list show one and the same
// time, and a restarted station neither draws a day again nor runs it twice.
#pragma once

#include "station/schedule/schedule_entry.h"
#include "station/store/sqlite_connection.h"

#include <QDate>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QString>

// In the store, table schedule_days: one row per entry and day of the
// house's calendar, the entry by its row in schedules (so a renamed or
// edited entry keeps its days; one removed loses them), the day as
// YYYY-MM-DD, the draw in minutes and, once made or skipped, the run's
// moment. The first process to need a day's draw makes it (INSERT OR
// IGNORE) and every other reads that one. Rows older than KeptDays go.
//
// Without a store (a runner of its own, a one-off look) the same is kept
// in memory, by the entry's name. A store that cannot be read or written
// is said once (takeProblem()), and the draws go on in memory meanwhile;
// it is tried again at most once every RetryMs, so that a store locked by
// another program does not hold the station at each look.
class ScheduleDays
{
public:
    static constexpr int KeptDays = 8;
    static constexpr int RetryMs = 60 * 1000;

    // In memory only.
    ScheduleDays();
    // In the store at storePath, made ready by HouseStore::open() and its
    // table made by ScheduleBook::open(), on a connection of its own,
    // opened when first needed.
    explicit ScheduleDays(const QString &storePath);
    ~ScheduleDays();

    // The day's move of the entry's run, in minutes within ± its spread
    // (0 without one): drawn the first time it is asked for, the same ever
    // after; a draw kept from a wider spread is brought within the new one.
    int spread(const ScheduleEntry &entry, QDate day);
    // The last day whose run the entry made or skipped; invalid when none.
    QDate lastRunDay(const ScheduleEntry &entry);
    // The entry's run of that day was made (or skipped) at that moment.
    void setRan(const ScheduleEntry &entry, QDate day, const QDateTime &at);
    // The entries were read again (one may have been removed and added
    // anew): what was read from the store is read again when next needed.
    void forget();
    // What went wrong with the store since last asked, in Spanish; empty
    // when nothing did.
    QString takeProblem();

private:
    bool stored() const { return !m_path.isEmpty(); }
    bool ready();
    void fail(const QString &what, const QString &why);

    QString m_path;
    SqliteConnection m_connection{QStringLiteral("dias")};
    bool m_failing = false;
    QElapsedTimer m_sinceFailure;
    QString m_problem;
    // By the entry's name: the day's draw (its Julian day), the last day run.
    QHash<QString, QHash<qint64, int>> m_draws;
    QHash<QString, QDate> m_lastRun;
};

// Runs the schedule: one timer set to the next due entry, each due command
// handed over in order, at most one every CommandSpacingMs.
#pragma once

#include "shared/core/clock.h"
#include "station/schedule/next_run.h"

#include <QObject>
#include <QVector>

#include <memory>

class StationCore;

// The time is the clock's (Clock: the system's in the program, one a test
// steps in tests). The wall clock is read at each wake: at the due timer and at a coarse
// guard timer (GuardIntervalMs). A wall clock that moved apart from the
// monotonic one by more than StepToleranceMs was stepped: clockStepped()
// says so and every next run is computed again. However the clock moves:
// - an entry whose time passed by more than LateLimitMinutes is skipped,
//   with skipped(), not run; the next of its runs is awaited;
// - no day's run is made twice: each entry's draws of its spread and the
//   last day it ran (or skipped) are kept in its ScheduleDays, the store's
//   in the station, so that neither a clock set back nor a restart makes a
//   day again, and a restart draws no day afresh;
// - what was due while the station was off is not replayed: the first runs
//   are looked for from the moment the entries are given.
class ScheduleRunner : public QObject
{
    Q_OBJECT

public:
    static constexpr int LateLimitMinutes = 5;
    static constexpr int CommandSpacingMs = 50;
    static constexpr int GuardIntervalMs = 60 * 1000;
    static constexpr int StepToleranceMs = 2000;

    // clock: null for the system's; else it must outlive the runner.
    explicit ScheduleRunner(Clock *clock = nullptr,
                            const QTimeZone &zone = QTimeZone::systemTimeZone(),
                            QObject *parent = nullptr);
    ~ScheduleRunner() override;

    void setPlace(const std::optional<SunPlace> &place);
    const std::optional<SunPlace> &place() const { return m_place; }
    const QTimeZone &zone() const { return m_zone; }
    // Where each entry's days are kept: in memory until given the store's.
    void setDays(std::unique_ptr<ScheduleDays> days);
    // A set already checked (checkScheduleSet()). An entry kept keeps its
    // days, so that a run just made is not made again.
    void setEntries(const QVector<ScheduleEntry> &entries);
    const QVector<ScheduleEntry> &entries() const { return m_entries; }
    // For showing: when each entry runs next, in the order of entries().
    const QVector<NextRun> &nextRuns() const { return m_next; }

    // For tests on short time scales; GuardIntervalMs otherwise.
    void setGuardInterval(int ms);

signals:
    // An entry is due: its command goes out now, in the order they fell due.
    void due(const QString &name, const LightCommand &command);
    // An entry was not run; the message says why, in Spanish.
    void skipped(const QString &name, const QString &message);
    void clockStepped(const QString &message);
    // The entries' days could not be kept in the store; in Spanish.
    void problem(const QString &message);
    void nextRunsChanged();

private:
    void wake();
    void recompute(const QDateTime &now);
    void arm(const QDateTime &now);
    void sendNext();

    struct Pending
    {
        QString name;
        LightCommand command;
    };

    Clock *m_clock;
    QTimeZone m_zone;
    std::optional<SunPlace> m_place;
    QVector<ScheduleEntry> m_entries;
    QVector<NextRun> m_next;
    std::unique_ptr<ScheduleDays> m_days;
    ClockTimer m_dueTimer{m_clock};
    ClockTimer m_guardTimer{m_clock};
    ClockTimer m_sendTimer{m_clock};
    QVector<Pending> m_pending;
    qint64 m_lastSentNs = 0;
    bool m_hasSent = false;
    QDateTime m_lastWall;
    qint64 m_lastMonotonicNs = 0;
};

// The core runs the runner's commands as from a way in of its own, named
// "horario <name>" in the log and the history, and logs what was skipped.
void runSchedules(StationCore &core, ScheduleRunner &runner);

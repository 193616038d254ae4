// The away mode ("Modo ausente") at run time: while on, the rooms chosen
// go on and off as they did on the same weekday a week before, each change
// moved a little at random (planAway()), through the core like any way in,
// named "ausente" in the log and the history.
#pragma once

#include "station/schedule/away_planner.h"
#include "station/schedule/schedule_runner.h"

#include <QObject>
#include <QSet>

class StationCore;

// Today's plan is made when the mode starts and again at each local
// midnight, from the house's store. A room chosen whose day a week before
// has no change has no plan for today and is left as it is, lit or dark
// (the log names those left lit). When the mode starts in the middle of
// the day, the rooms with a plan are first set as they were at this time
// a week before. A change is made once: at its time, or later by up to
// ScheduleRunner::LateLimitMinutes when the station was busy or the clock
// was stepped forward; one left further behind is dropped. Setting the
// clock back never makes a change twice. A change to light a room already
// lit by another way in is not made: that light stays the other's.
//
// The rooms it lit, and the day's plan (its day and the seed of its
// shifts), are kept in the core's store (remembered), so that after a
// restart resume() goes on from now with the same plan, and the end
// darkens them. A room stays its own until it is darkened, by it or by
// any other way in. When the mode ends, the rooms it lit that are still
// lit are darkened.
class AwayMode : public QObject
{
    Q_OBJECT

public:
    // clock: null for the system's; else it must outlive the mode.
    explicit AwayMode(StationCore &core, Clock *clock = nullptr,
                      const QTimeZone &zone = QTimeZone::systemTimeZone(),
                      QObject *parent = nullptr);
    ~AwayMode() override;

    bool isOn() const { return m_on; }
    QVector<RoomId> rooms() const { return m_rooms; }

    // On, for these rooms (again with other rooms when on already). The
    // log says so, and says why nothing will happen today when the week
    // before has no changes for them.
    void start(const QVector<RoomId> &rooms);
    // On again after a restart, for these rooms: today's plan, kept, goes
    // on from now, and nothing is set as it was a week before, so that
    // what other ways in changed stays; what it had lit and is lit still
    // is its own again.
    void resume(const QVector<RoomId> &rooms);
    // Off: the rooms it lit are darkened; the log says so.
    void stop();
    // The rooms it lit and that are lit still, in RoomId order.
    QVector<RoomId> litByMode() const;

    // For tests on short time scales; ScheduleRunner::GuardIntervalMs otherwise.
    void setGuardInterval(int ms);
    // For tests: the seed of today's shifts (a fresh random one otherwise).
    void setSeed(quint32 seed) { m_seed = seed; }

signals:
    void switched(bool on);

private:
    // setRooms: the rooms with a plan set as they were at this time a week
    // before (at start, at midnight), or left as they are (on resuming).
    void planToday(bool setRooms, std::optional<quint32> keptSeed = std::nullopt);
    void wake();
    void arm();
    void send(RoomId room, bool lit);
    void houseChanged(RoomId room, bool lit);
    void keepLit() const;
    QString roomNames(const QVector<RoomId> &rooms) const;

    StationCore &m_core;
    Clock *m_clock;
    QTimeZone m_zone;
    bool m_on = false;
    QVector<RoomId> m_rooms;
    QDate m_plannedFor;
    QVector<AwayChange> m_pending; // today's changes still to make, in time order
    QSet<RoomId> m_litByMode;
    std::optional<quint32> m_seed;
    ClockTimer m_timer{m_clock}; // the next change, or the guard's wake, whichever is first
    int m_guardMs = ScheduleRunner::GuardIntervalMs;
};

// The away mode's plan: the house as it went on the same weekday a week
// before, for the rooms chosen, each change moved a little at random.
#pragma once

#include "station/store/house_store.h"

#include <QDate>
#include <QTimeZone>
#include <QVector>

struct AwayChange
{
    QDateTime at; // UTC
    RoomId room = RoomId::bano;
    bool lit = false;
};

struct AwayPlan
{
    static constexpr int MaxShiftMinutes = 15;

    // What the chosen rooms were when the day began a week before.
    QVector<AwayChange> atStart;
    // Today's changes in time order; each room's keep their order.
    QVector<AwayChange> changes;
    // Why the plan is empty, in Spanish; empty when it is not.
    QString reason;
};

// The span of history the plan for today reads: the local day one week
// before, [from, to) in UTC milliseconds, as HouseStore::changes() takes it.
std::pair<qint64, qint64> awayHistorySpan(QDate today, const QTimeZone &zone);

// Today's plan from that day's history: each change of a chosen room at
// the same wall-clock time today, moved by up to ± MaxShiftMinutes drawn
// from the seed (never so far that it passes the room's previous change).
// Gaps and other rooms are left out.
AwayPlan planAway(const HouseHistory &weekBefore, QDate today, const QTimeZone &zone,
                  const QVector<RoomId> &rooms, quint32 seed);

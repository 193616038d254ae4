// The station's one away mode, as its ways in (the local socket, MQTT) see
// it: made when the station has a store to replay, its state kept there so
// that a station restarted while the owner is away keeps the house lived-in.
#pragma once

#include "station/schedule/away_mode.h"

#include <optional>

class HouseStore;

// Room codes ("c1,s,co") both ways. Empty when any code is not a room's;
// error then names it.
std::optional<QVector<RoomId>> roomsFromCodes(const QString &codes, QString &error);
QString roomCodes(const QVector<RoomId> &rooms);

class StationAway : public QObject
{
    Q_OBJECT

public:
    // As a child of the core; on again when the store says it was on,
    // resuming the day's plan from now (AwayMode::resume()).
    // store must be recording and outlive it (the core's does).
    static StationAway *open(StationCore &core, HouseStore &store);
    // The station's, or null when it has none (no store to replay).
    static StationAway *of(StationCore &core);

    bool isOn() const { return m_mode.isOn(); }
    QVector<RoomId> rooms() const { return m_mode.rooms(); }
    // The rooms last chosen (kept in the store), or all of them when none
    // ever were: what a switch with no rooms of its own starts with.
    QVector<RoomId> lastRooms() const;

    void start(const QVector<RoomId> &rooms);
    void stop();

signals:
    void switched(bool on);

private:
    StationAway(StationCore &core, HouseStore &store);

    HouseStore &m_store;
    AwayMode m_mode;
    QVector<RoomId> m_lastRooms; // as kept in the store; empty when never chosen
};

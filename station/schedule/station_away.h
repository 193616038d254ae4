// The station's one away mode, the switch its ways in (the local socket,
// MQTT, the page) are handed: made when the station has a store to replay,
// its state kept there so that a station restarted while the owner is away
// keeps the house lived-in.
#pragma once

#include "station/core/away_switch.h"
#include "station/schedule/away_mode.h"

class HouseStore;

class StationAway : public AwaySwitch
{
    Q_OBJECT

public:
    // As a child of the core; on again when the store says it was on,
    // resuming the day's plan from now (AwayMode::resume()).
    // store must be recording and outlive it (the core's does).
    static StationAway *open(StationCore &core, HouseStore &store);

    bool isOn() const override { return m_mode.isOn(); }
    QVector<RoomId> rooms() const override { return m_mode.rooms(); }
    QVector<RoomId> lastRooms() const override;

    void start(const QVector<RoomId> &rooms) override;
    void stop() override;

private:
    StationAway(StationCore &core, HouseStore &store);

    HouseStore &m_store;
    AwayMode m_mode;
    QVector<RoomId> m_lastRooms; // as kept in the store; empty when never chosen
};

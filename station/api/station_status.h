// What the station tells scripts and monitors about itself, as JSON: the
// house (each room's code, name, light and when it last changed) and its
// health (what is up). Shared by the HTTP API and lumstation --send/--status.
#pragma once

#include "shared/core/rooms.h"

#include <QDateTime>
#include <QJsonObject>
#include <QObject>

#include <array>
#include <optional>

class ConnectionState;
class StationCore;

using RoomLightsNow = std::array<bool, RoomCount>;

// The house's lights now, and as they will be once the command has left on
// the line (it may still wait its turn).
RoomLightsNow houseLights(const StationCore &core);
RoomLightsNow lightsAfter(RoomLightsNow lights, const LightCommand &command);

struct StationHealth
{
    bool serial = false;       // the serial line is open
    bool tcpClient = false;    // a remote client is connected
    std::optional<bool> mqtt;  // connected to the broker; none without a bridge
    std::optional<bool> store; // the house's store records; none without one
    bool ok() const { return serial; }
};

// The house's status as the ways in that tell it (the HTTP API, the local
// socket) read it: made once by the station, beside its ways in, and handed
// to them. It counts when each room last changed from its making on.
class StationStatus : public QObject
{
public:
    // As a child of the core. broker: the connection of the MQTT bridge,
    // none when the station has no bridge.
    StationStatus(StationCore &core, const ConnectionState *broker);

    QDateTime changedAt(RoomId room) const { return m_changed[static_cast<int>(room)]; }
    // {"rooms":[{"code":"ba","name":"Baño","lit":false,"changed":"…Z" or null}, …]}
    QJsonObject houseJson(const RoomLightsNow &lights) const;
    StationHealth health() const;

private:
    const StationCore &m_core;
    const ConnectionState *m_broker;
    std::array<QDateTime, RoomCount> m_changed;
};
// {"status":"ok"|"fallo","serial":…,"tcp_client":…,"mqtt":…,"store":…}
QJsonObject healthJson(const StationHealth &health);

// The message for a command that cannot go now because the serial line is
// closed.
QString serialClosedMessage(const StationCore &core);

// The house as lines for a terminal ("c1  Cuarto1  encendida").
QString houseText(const QJsonObject &house);
QString healthText(const QJsonObject &health);

// The ways into the house beside the remote client's link, each opened
// only when its settings turn it on. They stand on the station's core,
// live as its children and go with it. They are all made here, and each is
// handed what it uses: none looks another up.
#pragma once

#include "station/station_settings.h"

#include <memory>

class HouseStore;
class LocalCommandServer;
class MqttBridge;
class ScheduleBookFollower;
class ScheduleRunner;
class StationAway;
class StationCore;
class StationStatus;
class WebRemote;

// The house's store, opened to record; none when the settings want none.
// One that cannot record is given all the same: the core says why. A store
// written by a newer version is left untouched: refused is set, the message said on
// standard error, and the program ends with status 2.
std::unique_ptr<HouseStore> openHouseStore(const HouseSettings &settings, bool &refused);

// The station's parts beside its core, each a child of the core; none
// where the settings or the store want none.
struct StationParts
{
    // While the store records: the schedule, its entries followed as they
    // change, and the away mode.
    ScheduleRunner *schedule = nullptr;
    ScheduleBookFollower *scheduleBook = nullptr;
    StationAway *away = nullptr;
    MqttBridge *mqtt = nullptr; // while [mqtt] host is set and no other station serves the house
    StationStatus *status = nullptr;             // what the API and the local socket tell
    LocalCommandServer *localCommands = nullptr; // lumstation --send, --status and --away
    WebRemote *web = nullptr;                    // while the web page is on
};

// Gives the core its store (the house as last recorded), then makes the
// parts, which start from that house, and starts them. A store that
// records runs the house's schedule too: its entries, followed as they
// change.
StationParts openWaysIn(StationCore &core, const StationSettings &settings, HouseStore *store);

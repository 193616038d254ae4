// The ways into the house beside the remote client's link, each opened
// only when its settings turn it on. They stand on the station's core,
// live as its children and go with it.
#pragma once

#include "station/station_settings.h"

#include <memory>

class HouseStore;
class StationCore;

// The house's store, opened to record; none when the settings want none.
// One that cannot record is given all the same: the core says why. A store
// written by a newer version is left untouched: refused is set, the message said on
// standard error, and the program ends with status 2.
std::unique_ptr<HouseStore> openHouseStore(const HouseSettings &settings, bool &refused);

// Gives the core its store (the house as last recorded), then opens the
// ways in, which start from that house. A store that records runs the
// house's schedule too: its entries, followed as they change.
void openWaysIn(StationCore &core, const StationSettings &settings, HouseStore *store);

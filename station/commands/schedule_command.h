#pragma once

struct HouseSettings;
struct StationOptions;

// lumstation --schedule ACTION: lists the house's schedule (each entry with
// its next run, in local time) or adds, removes, enables or disables an
// entry, in the store, whether or not a station runs on it: the station
// hears of the change through the marker beside the store. Returns the
// program's exit status: 0 when done, 2 for a missing or bad field, 1 when
// the store cannot be used or the change is refused.
int runScheduleCommand(const StationOptions &options, const HouseSettings &house);

#pragma once

class HouseStore;
struct StationSettings;

// lumstation --headless: the station's core with no window and no display,
// for a small computer wired to the house. Its log lines go to standard
// error; SIGTERM or SIGINT end it cleanly. Returns the exit status.
int runHeadless(const StationSettings &settings, HouseStore *store);

// lumstation --history: the house's history on standard output, read from
// the store without taking it from a running station.
#pragma once

struct HouseSettings;
struct StationOptions;

// Prints the changes from --since (default: 7 days ago) to --until
// (default: now), of --room or of all, as --format (csv, the default, or
// json), page by page as they are read. Returns the exit status: 0
// printed; 1 no store file yet, or one that cannot be read (also midway:
// what was printed is then incomplete, and so said); 2 a bad option, no
// store configured, or a store written by a newer version. Every fault is
// said on standard error.
int printHistory(const StationOptions &options, const HouseSettings &house);

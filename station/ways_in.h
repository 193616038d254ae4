// The ways into the house beside the remote client's link, each opened
// only when its settings turn it on. They stand on the station's core,
// live as its children and go with it.
#pragma once

#include <QString>

class StationCore;

struct ProgramOptions;

// What is wrong in their settings, or an empty text: checked at start,
// before any window, so that a bad value ends the program with status 2.
QString checkWaysIn(const ProgramOptions &options);

void openWaysIn(StationCore &core);

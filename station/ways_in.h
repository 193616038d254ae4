// The ways into the house beside the remote client's link, each opened
// only when its settings turn it on. They stand on the station's core,
// live as its children and go with it.
#pragma once

#include <QString>
#include <QStringList>

class StationCore;

struct ProgramOptions;

// What is wrong in their settings, or an empty text: checked at start,
// before any window, so that a bad value ends the program with status 2.
QString checkWaysIn(const ProgramOptions &options);

void openWaysIn(StationCore &core);

// The settings keys that the station's own parts read, beside the
// options': for the warning about unknown keys.
QStringList stationSettingsKeys();

// What the station uses, one line each, to be said at start: the settings
// file, the client's TCP port, the serial device, the web page's address
// and the MQTT broker.
QStringList startupLines(const ProgramOptions &options);

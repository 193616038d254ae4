// Every setting of the station, each group read once, at start, and
// checked before any window: the options (station/core/station_options.h)
// and the groups of the ways in beside them.
#pragma once

#include "station/core/station_options.h"
#include "station/mqtt/mqtt_settings.h"
#include "station/store/house_settings.h"
#include "station/web/web_settings.h"

#include <QString>
#include <QStringList>

// Every setting of the station, read and checked once at start, one value
// for each part that uses it.
struct StationSettings
{
    StationOptions core; // the core's and the windows'
    WebRemoteSettings web;
    MqttSettings mqtt;   // with the broker's password
    HouseSettings house; // with where the house is, for sunrise and sunset
};

// Reads the settings of the ways in beside the options. What is wrong is
// said in error, before any window, so that a bad value ends the program
// with status 2.
StationSettings readStationSettings(const StationOptions &options, QString &error);

// The settings keys that the station's own parts read, beside the
// options': for the warning about unknown keys.
QStringList stationSettingsKeys();

// What the station uses, one line each, to be said at start: the settings
// file, the client's TCP port, the serial device, the web page's address
// and the MQTT broker.
QStringList startupLines(const StationSettings &settings);

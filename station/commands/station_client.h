// lumstation --send, --status and --away: the client's side of the running
// station's local socket (station/api/local_commands.h).
#pragma once

#include <QString>

// Each hands the request to the running station and prints
// its answer (the house, and the health for status) on standard output.
// Returns the program's status: 0 when done, 1 with the reason on standard
// error (no station running, not a light command, …).
// tcpPort: the station's, as the settings and --port give it.
int sendToStation(const QString &text, quint16 tcpPort);
int askStationStatus(quint16 tcpPort);
// action: "on" (with rooms, room codes comma-separated), "off" or "status".
int askStationAway(const QString &action, const QString &rooms, quint16 tcpPort);

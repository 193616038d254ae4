// Where a light command came from: the way in, and what names the sender on
// it. Its words are the system's own and fixed, whatever language the
// screens use: text() is the house history's "origen" and the log's
// "[...]", way's word the metrics' label.
#pragma once

#include <QString>
#include <QStringView>

enum class WayIn {
    Panel,    // "panel": Transmitir on the station's control panel
    Client,   // "cliente ADDRESS": the TCP client
    Web,      // "web USER": the web page
    Api,      // "api TOKEN": the HTTP API
    Mqtt,     // "mqtt": the MQTT bridge
    Local,    // "local": lumstation's local socket
    Schedule, // "horario ENTRY": the schedule
    Away,     // "ausente": the away mode
    Start     // "arranque": the house set as it was, at start
};

// The word that names the way in.
QStringView wayWord(WayIn way);

struct CommandSource
{
    WayIn way = WayIn::Panel;
    // The client's address, the web user, the token's name, the entry's
    // name; nothing for the other ways in, which have one sender each.
    QString detail;

    // The way's word, and the detail after a space for a way that has one.
    QString text() const;
};

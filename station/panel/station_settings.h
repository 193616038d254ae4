#pragma once

#include <QString>

// Where the station listens and which device carries its serial line.
struct StationSettings
{
    quint16 tcpPort = 1007;
    QString serialDevice;
};

// What the station has done since it started, for a monitor: counted by the
// core after each write (never before the bytes leave), read by /metrics.
#pragma once

#include <QMap>
#include <QString>

struct StationCounters
{
    // Light commands written to the serial line, by the way they came in
    // (wayWord(): "cliente", "panel", "web", "api", …).
    QMap<QString, qint64> relayed;
    qint64 refused = 0;             // found the line's queue full
    qint64 serialWriteFailures = 0; // the write to the serial line failed
    qint64 serialReconnects = 0;    // the serial line came back after a loss
};

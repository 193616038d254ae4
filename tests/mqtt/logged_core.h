// A station core for the suites of the ways in that stand on it alone: on
// the far end of a cable, listening on a free loopback port, started, and
// every line it logs kept with its kind.
#pragma once

#include "station/core/station_core.h"
#include "tests/mqtt/mqtt_rig.h"

#include <QList>
#include <QStringList>

#include <memory>

inline std::unique_ptr<StationCore> startLoggedCore(const QString &settingsFile,
                                                    const QString &serialDevice, QObject *context,
                                                    QStringList &lines,
                                                    QList<StationCore::LineKind> &kinds)
{
    StationOptions options;
    options.settingsFile = settingsFile;
    options.tcpPort = freeTcpPort(QHostAddress::LocalHost);
    options.serialDevice = serialDevice;
    auto core = std::make_unique<StationCore>(options);
    QObject::connect(core.get(), &StationCore::logged, context,
                     [&lines, &kinds](const QString &line, StationCore::LineKind kind) {
                         lines << line;
                         kinds << kind;
                     });
    core->start();
    return core;
}

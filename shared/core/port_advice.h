// What a person can do when a port or a device is refused: the texts that
// follow the reason in the programs' messages, each naming the fix.
#pragma once

#include <QAbstractSocket>
#include <QString>

// A port that the station cannot listen on. option and settingKey say how
// to choose another ("--port", "[network] port"); client, when not empty,
// the program that must be told the same port ("lumremote"). Empty for an
// error that has no fix of the person's own.
QString listenAdvice(quint16 port, QAbstractSocket::SocketError error, const QString &option,
                     const QString &settingKey, const QString &client = {});

// A serial device that could not be opened for lack of permission: its
// owner, group and mode, and the fix they call for (join the group that may
// use it, dialout on Debian, or give the device to one). Empty when the
// device can be read and written, so the refusal came from elsewhere.
QString serialPermissionAdvice(const QString &device);

// The away mode's switch, as the ways in that turn it (the local socket,
// MQTT, the page) see it: on for some rooms, off, and a signal when it
// turns. The schedule's StationAway is the one the station has; a way in
// is handed it, or none when the station has no away mode.
#pragma once

#include "shared/core/rooms.h"

#include <QObject>
#include <QString>
#include <QVector>

#include <optional>

// Room codes ("c1,s,co") both ways. Empty when any code is not a room's;
// error then names it.
std::optional<QVector<RoomId>> roomsFromCodes(const QString &codes, QString &error);
QString roomCodes(const QVector<RoomId> &rooms);

class AwaySwitch : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual bool isOn() const = 0;
    virtual QVector<RoomId> rooms() const = 0;
    // The rooms last chosen, or all of them when none ever were: what a
    // switch with no rooms of its own starts with.
    virtual QVector<RoomId> lastRooms() const = 0;

    virtual void start(const QVector<RoomId> &rooms) = 0;
    virtual void stop() = 0;

signals:
    void switched(bool on);
};

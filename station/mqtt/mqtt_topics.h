// The station's topics on an MQTT broker, what arrives on them and the
// Home Assistant discovery configs: pure functions, no I/O, so that what a
// broker hands over can be tried with any bytes at all.
//
// <base> is the [mqtt] topic setting (lum/casa by default), <code> a room's
// light code:
//   <base>/<code>/state   ON or OFF, retained: the house as the serial line last set it
//   <base>/<code>/set     ON or OFF: light or darken that room
//   <base>/command        any light command, exactly as on the wire
//   <base>/status         online, or offline (also the connection's will)
#pragma once

#include "shared/core/rooms.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

namespace MqttTopics {

// A base topic (or discovery prefix) that the station can publish under and
// subscribe below: not empty, no wildcard ('+', '#'), no NUL, not one of the
// broker's own ('$...'), no '/' at either end, at most 200 characters.
bool isUsableBase(QStringView base);

// A longer payload is dropped unread: no command comes near it.
inline constexpr qsizetype MaxPayload = 256;

QString stateTopic(QStringView base, RoomId room);
QString setTopic(QStringView base, RoomId room);
QString commandTopic(QStringView base);
QString statusTopic(QStringView base);
// The subscription that catches every room's set topic.
QString setFilter(QStringView base);

QByteArray statePayload(bool lit); // "ON" or "OFF"
inline constexpr char Online[] = "online";
inline constexpr char Offline[] = "offline";

// What an arrived message asks of the house: the light command text to
// obey, exactly as the serial line would carry it, or nothing when the
// topic is not one of ours or the payload is not one of the expected texts.
std::optional<QString> commandFor(QStringView base, QStringView topic, QByteArrayView payload);

// A payload as the log shows it: control bytes escaped, long ones cut.
QString payloadForLog(QByteArrayView payload);

// Discovery. Ids are made from the base topic so that they stay the same
// from one start of the station to the next: lum/casa gives lum_casa, its
// rooms lum_casa_c1 and so on, its general off lum_casa_apagar.
QString deviceId(QStringView base);
QString lightId(QStringView base, RoomId room);
QString buttonId(QStringView base);
QString lightConfigTopic(QStringView prefix, QStringView base, RoomId room);
QString buttonConfigTopic(QStringView prefix, QStringView base);
// Compact JSON, UTF-8.
QByteArray lightConfig(QStringView base, RoomId room);
QByteArray buttonConfig(QStringView base);

} // namespace MqttTopics

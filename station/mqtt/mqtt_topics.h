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
//   <base>/serial         online or offline, retained: whether the serial line to the
//                         house is open (the lights and the general off need both)
//   <base>/away           ON or OFF, retained: the away mode ("Modo ausente")
//   <base>/away/set       ON or OFF: switch the away mode
#pragma once

#include "shared/core/rooms.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace MqttTopics {

// A base topic (or discovery prefix) that the station can publish under and
// subscribe below, and that Home Assistant takes in a config: not empty, no
// wildcard ('+', '#'), no control character (U+0000-U+001F, U+007F-U+009F),
// no non-character (U+FDD0-U+FDEF, U+xFFFE, U+xFFFF), no lone surrogate,
// no empty level ('/' at either end, "//"), not one of the broker's own
// ('$...'), at most 200 characters.
bool isUsableBase(QStringView base);

// A device's name for Home Assistant: not empty, no control character, at
// most 100 characters.
bool isUsableName(QStringView name);

// A longer payload is dropped unread: no command comes near it.
inline constexpr qsizetype MaxPayload = 256;

QString stateTopic(QStringView base, RoomId room);
QString setTopic(QStringView base, RoomId room);
QString commandTopic(QStringView base);
QString statusTopic(QStringView base);
QString serialTopic(QStringView base);
QString awayStateTopic(QStringView base);
QString awaySetTopic(QStringView base);
// The subscription that catches every room's set topic, and the away mode's.
QString setFilter(QStringView base);

QByteArray statePayload(bool lit); // "ON" or "OFF"
inline constexpr char Online[] = "online";
inline constexpr char Offline[] = "offline";

// What an arrived message asks of the house: the light command text to
// obey, exactly as the serial line would carry it, or nothing when the
// topic is not one of ours or the payload is not one of the expected texts.
std::optional<QString> commandFor(QStringView base, QStringView topic, QByteArrayView payload);

// A payload for a log line: its bytes as the wire carries them, one
// character each, long ones cut. The log escapes control characters itself,
// as it does for every line.
QString payloadForLog(QByteArrayView payload);

// Discovery. Ids are made from the base topic so that they stay the same
// from one start of the station to the next, and so that two base topics
// never share them: a readable slug (every character outside [A-Za-z0-9_-]
// becomes '_') and the first 8 hex digits of the SHA-256 of the whole
// topic's UTF-8. lum/casa gives lum_casa_<hash>, its rooms
// lum_casa_<hash>_c1 and so on, its general off lum_casa_<hash>_apagar.
QString deviceId(QStringView base);
// The station's MQTT client id: the same at every start for a base topic, so
// that a new station takes over the broker's session of one that hung or
// lost its power (the broker closes the old connection at once, instead of
// publishing its will a keep-alive later, over the new station's online).
// lumstation-<slug, at most 40 characters>_<hash>: lumstation-lum_casa_<hash>.
QByteArray clientId(QStringView base);
QString lightId(QStringView base, RoomId room);
QString buttonId(QStringView base);
QString lightConfigTopic(QStringView prefix, QStringView base, RoomId room);
QString buttonConfigTopic(QStringView prefix, QStringView base);
// The away mode's switch: <prefix>/switch/<deviceId>/away/config.
QString awaySwitchConfigTopic(QStringView prefix, QStringView base);
// The twelve config topics of a house, lights, the button, then the away
// mode's switch.
QStringList configTopics(QStringView prefix, QStringView base);
// The eleven that versions before the hash announced (slug alone): cleared
// once after an upgrade.
QStringList slugOnlyConfigTopics(QStringView prefix, QStringView base);
// Compact JSON, UTF-8, with the device (named deviceName) and the origin.
// A light and the general off are available while the station is online
// and its serial line open (both topics, availability_mode all); the away
// mode's switch while the station is online (it does not need the line).
QByteArray lightConfig(QStringView base, QStringView deviceName, RoomId room);
QByteArray buttonConfig(QStringView base, QStringView deviceName);
QByteArray awaySwitchConfig(QStringView base, QStringView deviceName);

} // namespace MqttTopics

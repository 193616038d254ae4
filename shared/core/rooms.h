// The ten rooms of the house, every name the screens give them, and the
// small language of text commands that lights and darkens them.
#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

enum class RoomId { bano, cocina, cuarto1, cuarto2, cuarto3, garage, jardin, pasillo, patio, sala };

inline constexpr int RoomCount = 10;

struct RoomEntry
{
    RoomId id;
    QStringView roomCode;    // lights the room
    QStringView offCode;     // darkens it
    QStringView planCaption; // its name on the plans, the page and the broker
    QStringView helpPhrase;  // how the help screens name the room
};

// In RoomId order, so RoomTable[int(id)] is the room's row. The windows'
// names of each room's controls are in shared/widgets/room_controls.h.
inline constexpr std::array<RoomEntry, RoomCount> RoomTable{{
    {RoomId::bano, u"ba", u"aba", u"Baño", u"del baño"},
    {RoomId::cocina, u"co", u"aco", u"Cocina", u"de la cocina"},
    {RoomId::cuarto1, u"c1", u"ac1", u"Cuarto1", u"del cuarto1"},
    {RoomId::cuarto2, u"c2", u"ac2", u"Cuarto2", u"del cuarto2"},
    {RoomId::cuarto3, u"c3", u"ac3", u"Cuarto3", u"del cuarto3"},
    {RoomId::garage, u"g", u"ag", u"Garage", u"del garage"},
    {RoomId::jardin, u"j", u"aj", u"Jardin", u"del jardin"},
    {RoomId::pasillo, u"pa", u"apa", u"Pasillo", u"del pasillo"},
    {RoomId::patio, u"p", u"ap", u"Patio", u"del patio"},
    {RoomId::sala, u"s", u"as", u"Sala", u"de la sala"},
}};

constexpr const RoomEntry &roomEntry(RoomId room)
{
    return RoomTable[static_cast<int>(room)];
}

// The room a room's code names, exactly as written ("c1"); none for any
// other text, a darkening code ("ac1") and "apagar" included.
std::optional<RoomId> roomOfCode(QStringView code);
// The rooms' codes in the table's order, for a message that lists them:
// "ba, co, c1, c2, c3, g, j, pa, p, s".
QString roomCodeList();

// Darkens every room; it names no room of its own.
inline constexpr QStringView AllOffCode = u"apagar";

enum class CommandKind { RoomOn, RoomOff, AllOff, Unrecognized };

struct LightCommand
{
    CommandKind kind = CommandKind::Unrecognized;
    RoomId room = RoomId::bano; // meaningful for RoomOn and RoomOff only

    friend bool operator==(const LightCommand &a, const LightCommand &b)
    {
        const bool hasRoom = a.kind == CommandKind::RoomOn || a.kind == CommandKind::RoomOff;
        return a.kind == b.kind && (!hasRoom || a.room == b.room);
    }
    friend bool operator!=(const LightCommand &a, const LightCommand &b) { return !(a == b); }
};

// Recognises a whole text, exactly: case counts, nothing is trimmed or split.
LightCommand ParseLightCommand(QStringView text);
// The same for bytes as they travel, one per character.
LightCommand ParseLightCommand(QLatin1StringView text);
// The one text that says the command ("c1", "ac1", "apagar"); empty for an
// unrecognised one.
QStringView lightCommandText(const LightCommand &command);

// No command is longer than this many characters ("apagar").
inline constexpr int LongestCommand = 6;

// Whatever holds the ten lights of one window: a house plan, the station's
// room boxes.
class RoomLights
{
public:
    virtual void lightRoom(RoomId room) = 0;
    virtual void darkenRoom(RoomId room) = 0;
    virtual void darkenAll() = 0;

    void setLit(RoomId room, bool lit) { lit ? lightRoom(room) : darkenRoom(room); }

protected:
    ~RoomLights() = default;
};

// Does to the lights what the command says; an unrecognised text does nothing.
void applyLightCommand(const LightCommand &command, RoomLights &lights);

// The order in which the station's windows clear their room boxes one by one
// when every light goes off.
inline constexpr std::array<RoomId, RoomCount> AllOffOrder{
    RoomId::sala, RoomId::patio,   RoomId::cuarto1, RoomId::cuarto2, RoomId::cuarto3,
    RoomId::bano, RoomId::pasillo, RoomId::jardin,  RoomId::garage,  RoomId::cocina,
};

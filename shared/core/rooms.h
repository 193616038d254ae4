// The ten rooms of the house, every name the screens give them, and the
// small language of text commands that lights and darkens them.
#pragma once

#include <QString>
#include <QStringView>

#include <array>

enum class RoomId { bano, cocina, cuarto1, cuarto2, cuarto3, garage, jardin, pasillo, patio, sala };

inline constexpr int RoomCount = 10;

struct RoomEntry
{
    RoomId id;
    QStringView roomCode;        // lights the room
    QStringView offCode;         // darkens it
    QStringView checkBoxName;    // the station's room check box
    QStringView checkBoxCaption; // '&' marks the access key
    QStringView planButtonName;  // the room's button on every house plan
    QStringView planCaption;
    QStringView litPicture; // picture keys on the station
    QStringView darkPicture;
    QStringView imageList;  // the picture list holding both pictures
    QStringView helpPhrase; // how the help screens name the room
};

// In RoomId order, so RoomTable[int(id)] is the room's row.
inline constexpr std::array<RoomEntry, RoomCount> RoomTable{{
    {RoomId::bano, u"ba", u"aba", u"chkbaño", u"&Baño", u"cmdbaño", u"Baño", u"banocluz",
     u"banosluz", u"imlimagenes", u"del baño"},
    {RoomId::cocina, u"co", u"aco", u"chkcocina", u"&Cocina", u"cmdcocina", u"Cocina",
     u"cocinacluz", u"cocinasluz", u"imlimagenes", u"de la cocina"},
    {RoomId::cuarto1, u"c1", u"ac1", u"chkcuarto1", u"Cuarto &1", u"cmdcuarto1", u"Cuarto1",
     u"1cluz", u"1sluz", u"imlimagenes", u"del cuarto1"},
    {RoomId::cuarto2, u"c2", u"ac2", u"chkcuarto2", u"Cuarto &2", u"cmdcuarto2", u"Cuarto2",
     u"2cluz", u"2sluz", u"imlimagenes", u"del cuarto2"},
    {RoomId::cuarto3, u"c3", u"ac3", u"chkcuarto3", u"Cuarto &3", u"cmdcuarto3", u"Cuarto3",
     u"3cluz", u"3sluz", u"imlimagenes", u"del cuarto3"},
    {RoomId::garage, u"g", u"ag", u"chkgarage", u"&Garage", u"cmdgarage", u"Garage", u"garagecluz",
     u"garagesluz", u"imlimagenes", u"del garage"},
    {RoomId::jardin, u"j", u"aj", u"chkjardin", u"&Jardin", u"cmdjardin", u"Jardin", u"jardincluz",
     u"jardinsluz", u"imlimagenes", u"del jardin"},
    {RoomId::pasillo, u"pa", u"apa", u"chkpasillo", u"&Pasillo", u"cmdpasillo", u"Pasillo",
     u"pasillocluz", u"pasillosluz", u"imlimagenes2", u"del pasillo"},
    // The patio's lit key really has no 'c'.
    {RoomId::patio, u"p", u"ap", u"chkpatio", u"Pa&tio", u"cmdpatio", u"Patio", u"patioluz",
     u"patiosluz", u"imlimagenes2", u"del patio"},
    {RoomId::sala, u"s", u"as", u"chksala", u"&Sala", u"cmdsala", u"Sala", u"salacluz", u"salasluz",
     u"imlimagenes2", u"de la sala"},
}};

constexpr const RoomEntry &roomEntry(RoomId room)
{
    return RoomTable[static_cast<int>(room)];
}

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

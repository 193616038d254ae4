// The names the windows give each room's controls: the station's and the
// help screens' room boxes, and the buttons of every house plan.
#pragma once

#include "shared/core/rooms.h"

#include <QStringView>

#include <array>

struct RoomControls
{
    RoomId id;
    QStringView checkBoxName;   // the room's check box
    QStringView planButtonName; // the room's button on every house plan
};

// In RoomId order, as RoomTable.
inline constexpr std::array<RoomControls, RoomCount> RoomControlTable{{
    {RoomId::bano, u"chkbaño", u"cmdbaño"},
    {RoomId::cocina, u"chkcocina", u"cmdcocina"},
    {RoomId::cuarto1, u"chkcuarto1", u"cmdcuarto1"},
    {RoomId::cuarto2, u"chkcuarto2", u"cmdcuarto2"},
    {RoomId::cuarto3, u"chkcuarto3", u"cmdcuarto3"},
    {RoomId::garage, u"chkgarage", u"cmdgarage"},
    {RoomId::jardin, u"chkjardin", u"cmdjardin"},
    {RoomId::pasillo, u"chkpasillo", u"cmdpasillo"},
    {RoomId::patio, u"chkpatio", u"cmdpatio"},
    {RoomId::sala, u"chksala", u"cmdsala"},
}};

constexpr const RoomControls &roomControls(RoomId room)
{
    return RoomControlTable[static_cast<int>(room)];
}

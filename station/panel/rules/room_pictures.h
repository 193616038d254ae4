// Which picture the panel shows: the room that changed last, lit or dark,
// or the logo after every room went off together.
#pragma once

#include "shared/core/rooms.h"

#include <QStringView>

#include <array>

// A picture of the panel: its list and its key.
struct PictureChoice
{
    QStringView imageList;
    QStringView key;

    friend bool operator==(const PictureChoice &a, const PictureChoice &b)
    {
        return a.imageList == b.imageList && a.key == b.key;
    }
};

// Each room's two pictures and the list that holds them.
struct RoomPictures
{
    RoomId id;
    QStringView litPicture;
    QStringView darkPicture;
    QStringView imageList;
};

// In RoomId order, as RoomTable.
inline constexpr std::array<RoomPictures, RoomCount> RoomPictureTable{{
    {RoomId::bano, u"banocluz", u"banosluz", u"imlimagenes"},
    {RoomId::cocina, u"cocinacluz", u"cocinasluz", u"imlimagenes"},
    {RoomId::cuarto1, u"1cluz", u"1sluz", u"imlimagenes"},
    {RoomId::cuarto2, u"2cluz", u"2sluz", u"imlimagenes"},
    {RoomId::cuarto3, u"3cluz", u"3sluz", u"imlimagenes"},
    {RoomId::garage, u"garagecluz", u"garagesluz", u"imlimagenes"},
    {RoomId::jardin, u"jardincluz", u"jardinsluz", u"imlimagenes"},
    {RoomId::pasillo, u"pasillocluz", u"pasillosluz", u"imlimagenes2"},
    // The patio's lit key really has no 'c'.
    {RoomId::patio, u"patioluz", u"patiosluz", u"imlimagenes2"},
    {RoomId::sala, u"salacluz", u"salasluz", u"imlimagenes2"},
}};

// Shown after every room has gone off together.
inline constexpr PictureChoice LogoPicture{u"imlimagenes2", u"LOGOS"};

// The picture shown when a room has just been lit or darkened.
constexpr PictureChoice roomPicture(RoomId room, bool lit)
{
    const RoomPictures &row = RoomPictureTable[static_cast<int>(room)];
    return {row.imageList, lit ? row.litPicture : row.darkPicture};
}

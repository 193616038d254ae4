// Which picture the panel shows: the room that changed last, lit or dark,
// or the logo after every room went off together.
#pragma once

#include "shared/core/rooms.h"

#include <QStringView>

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

// Shown after every room has gone off together.
inline constexpr PictureChoice LogoPicture{u"imlimagenes2", u"LOGOS"};

// The picture shown when a room has just been lit or darkened.
constexpr PictureChoice roomPicture(RoomId room, bool lit)
{
    const RoomEntry &row = roomEntry(room);
    return {row.imageList, lit ? row.litPicture : row.darkPicture};
}

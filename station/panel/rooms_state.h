// Which rooms the station's panel shows lit, and the picture that goes with
// each change. The panel's room boxes, plan and picture follow this state.
#pragma once

#include "rooms.h"

#include <QList>
#include <QObject>
#include <QStringView>

#include <array>

using RoomOrder = std::array<RoomId, RoomCount>;

// "apagar" typed at the panel clears the kitchen first, then the rest in the
// general order (AllOffOrder, used by the general off, sign-out and the
// remote client's "apagar").
inline constexpr RoomOrder EntryAllOffOrder{
    RoomId::cocina,  RoomId::sala, RoomId::patio,   RoomId::cuarto1, RoomId::cuarto2,
    RoomId::cuarto3, RoomId::bano, RoomId::pasillo, RoomId::jardin,  RoomId::garage,
};

class RoomsState : public QObject, public RoomLights
{
    Q_OBJECT

public:
    using QObject::QObject;

    bool isLit(RoomId room) const { return m_lit[static_cast<int>(room)]; }
    QList<RoomId> litRooms() const; // in RoomId order

    // roomChanged() follows at once, before this returns; a room set to what
    // it already is announces nothing.
    void setLit(RoomId room, bool lit);
    void lightRoom(RoomId room) override { setLit(room, true); }
    void darkenRoom(RoomId room) override { setLit(room, false); }
    // Every room off, one at a time in the given order.
    void darkenAllIn(const RoomOrder &order);
    void darkenAll() override { darkenAllIn(AllOffOrder); }

signals:
    void roomChanged(RoomId room, bool lit);

private:
    std::array<bool, RoomCount> m_lit{};
};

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

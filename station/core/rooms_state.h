// Which of the ten rooms are lit: the station keeps one of these for its
// panel (the room boxes, plan and picture follow it) and one for the house
// as the serial line last set it.
#pragma once

#include "shared/core/rooms.h"

#include <QList>
#include <QObject>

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

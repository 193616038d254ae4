#include "station/core/rooms_state.h"

QList<RoomId> RoomsState::litRooms() const
{
    QList<RoomId> lit;
    for (const RoomEntry &row : RoomTable)
        if (isLit(row.id))
            lit << row.id;
    return lit;
}

void RoomsState::setLit(RoomId room, bool lit)
{
    bool &value = m_lit[static_cast<int>(room)];
    if (value == lit)
        return;
    value = lit;
    emit roomChanged(room, lit);
}

void RoomsState::darkenAllIn(const RoomOrder &order)
{
    for (RoomId room : order)
        setLit(room, false);
}

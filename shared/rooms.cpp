#include "rooms.h"

LightCommand ParseLightCommand(QStringView text)
{
    if (text == AllOffCode)
        return {CommandKind::AllOff};
    for (const RoomEntry &row : RoomTable) {
        if (text == row.roomCode)
            return {CommandKind::RoomOn, row.id};
        if (text == row.offCode)
            return {CommandKind::RoomOff, row.id};
    }
    return {CommandKind::Unrecognized};
}

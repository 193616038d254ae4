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

void applyLightCommand(const LightCommand &command, RoomLights &lights)
{
    switch (command.kind) {
    case CommandKind::RoomOn:
        lights.lightRoom(command.room);
        break;
    case CommandKind::RoomOff:
        lights.darkenRoom(command.room);
        break;
    case CommandKind::AllOff:
        lights.darkenAll();
        break;
    case CommandKind::Unrecognized:
        break;
    }
}

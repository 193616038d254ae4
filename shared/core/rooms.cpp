#include "shared/core/rooms.h"

namespace {

constexpr bool everyCommandFits()
{
    if (AllOffCode.size() > LongestCommand)
        return false;
    for (const RoomEntry &row : RoomTable)
        if (row.roomCode.size() > LongestCommand || row.offCode.size() > LongestCommand)
            return false;
    return true;
}
static_assert(everyCommandFits());

template <typename Text> LightCommand parse(Text text)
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

} // namespace

LightCommand ParseLightCommand(QStringView text)
{
    return parse(text);
}

LightCommand ParseLightCommand(QLatin1StringView text)
{
    return parse(text);
}

QStringView lightCommandText(const LightCommand &command)
{
    switch (command.kind) {
    case CommandKind::RoomOn:
        return roomEntry(command.room).roomCode;
    case CommandKind::RoomOff:
        return roomEntry(command.room).offCode;
    case CommandKind::AllOff:
        return AllOffCode;
    case CommandKind::Unrecognized:
        break;
    }
    return {};
}

std::optional<RoomId> roomOfCode(QStringView code)
{
    for (const RoomEntry &row : RoomTable)
        if (row.roomCode == code)
            return row.id;
    return std::nullopt;
}

QString roomCodeList()
{
    QString list;
    for (const RoomEntry &row : RoomTable)
        list += (list.isEmpty() ? QString() : QStringLiteral(", ")) + row.roomCode.toString();
    return list;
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

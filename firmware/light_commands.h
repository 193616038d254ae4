// The light commands as the house's board recognises them: a whole message,
// compared byte for byte with the twenty-one command texts. Plain C++ with
// no AVR header, so the host's tests compile it too and check it against
// the project's room table.
#pragma once

#include <stdint.h>

namespace lum {

constexpr uint8_t RoomCount = 10;
// No command is longer than "apagar".
constexpr uint8_t LongestCommand = 6;

enum class CommandKind : uint8_t { RoomOn, RoomOff, AllOff, Unrecognized };

struct LightCommand
{
    CommandKind kind;
    uint8_t room; // 0..9 in the order of the room table, for RoomOn and RoomOff
};

// Each room's code, in the order of the room table (bano, cocina, cuarto1,
// cuarto2, cuarto3, garage, jardin, pasillo, patio, sala); its off code is
// the same with a leading 'a'.
extern const char RoomCodes[RoomCount][3];
extern const char AllOffCode[LongestCommand + 1];

LightCommand parseLightCommand(const uint8_t *text, uint8_t length);

} // namespace lum

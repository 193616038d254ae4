#include "firmware/light_commands.h"

#ifdef __AVR__
#include <avr/pgmspace.h>
#define LUM_FLASH PROGMEM
#else
#define LUM_FLASH
#define pgm_read_byte(address) (*(address))
#endif

namespace lum {

// In flash on the board: the table costs no RAM.
const char RoomCodes[RoomCount][3] LUM_FLASH
    = {"ba", "co", "c1", "c2", "c3", "g", "j", "pa", "p", "s"};
const char AllOffCode[LongestCommand + 1] LUM_FLASH = "apagar";

namespace {

// Whether the text is exactly the zero-ended string code, read from flash.
bool equals(const uint8_t *text, uint8_t length, const char *code)
{
    for (uint8_t i = 0; i < length; ++i) {
        const char expected = pgm_read_byte(code + i);
        if (expected == '\0' || uint8_t(expected) != text[i])
            return false;
    }
    return pgm_read_byte(code + length) == '\0';
}

} // namespace

LightCommand parseLightCommand(const uint8_t *text, uint8_t length)
{
    if (equals(text, length, AllOffCode))
        return {CommandKind::AllOff, 0};
    for (uint8_t room = 0; room < RoomCount; ++room) {
        if (equals(text, length, RoomCodes[room]))
            return {CommandKind::RoomOn, room};
        if (length > 0 && text[0] == 'a' && equals(text + 1, length - 1, RoomCodes[room]))
            return {CommandKind::RoomOff, room};
    }
    return {CommandKind::Unrecognized, 0};
}

} // namespace lum

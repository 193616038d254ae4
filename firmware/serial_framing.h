// The serial line and where one message ends. Plain C++ with no AVR header.
//
// The wire carries bare texts with nothing around them: one arrival is one
// message. On a UART an arrival ends when the line falls silent, so a
// message ends after a silence of 3.5 character times (the figure Modbus
// RTU frames its messages with). At 9600 baud, 8N1, a character is 10 bits
// (start, 8 data, stop) = 1041.7 us, and the silence 3.5 x 1041.7 = 3646 us.
// Bytes closer together than that belong to the same message.
#pragma once

#include <stdint.h>

namespace lum {

constexpr uint32_t LineBaud = 9600;
constexpr uint32_t BitsPerCharacter = 10; // start + 8 data + stop, no parity
// 3.5 character times, as tenths of a character to stay in integers.
constexpr uint32_t SilenceTenthsOfCharacter = 35;

constexpr uint32_t silenceMicroseconds()
{
    return (SilenceTenthsOfCharacter * BitsPerCharacter * 1000000UL + 10 * LineBaud - 1)
        / (10 * LineBaud);
}

// Timer1 counts the silence: started afresh by every received byte, it
// ends the message when it reaches this many ticks of the clock / 64.
constexpr uint32_t SilenceTimerPrescaler = 64;

constexpr uint32_t silenceTimerTicks(uint32_t cpuHz)
{
    // Rounded up: never shorter than 3.5 characters.
    return (uint64_t(cpuHz) * SilenceTenthsOfCharacter * BitsPerCharacter
            + uint64_t(SilenceTimerPrescaler) * LineBaud * 10 - 1)
        / (uint64_t(SilenceTimerPrescaler) * LineBaud * 10);
}

static_assert(silenceMicroseconds() == 3646, "3.5 characters at 9600 8N1");
static_assert(silenceTimerTicks(16000000UL) == 912, "3646 us at 4 us per tick");

} // namespace lum

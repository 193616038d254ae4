// The serial line and where one message ends. Plain C++ with no AVR header.
//
// The wire carries bare texts with nothing around them: one arrival is one
// message. On a UART an arrival ends when the line falls silent: a message
// ends after a silence of 3.5 character times (the figure Modbus RTU frames
// its messages with). At 9600 baud, 8N1, a character is 10 bits (start,
// 8 data, stop) = 1041.7 us, and the silence 3.5 x 1041.7 = 3646 us.
//
// The USART reports a byte only once its stop bit is in, so the board
// counts from the end of each byte: a byte whose start bit came within the
// silence ends within 3.5 + 1 = 4.5 character times (4688 us) of the byte
// before it. Hence a timer of 4.5 characters, restarted by every byte: when
// it runs out, the line has been idle for 3.5 characters and the message is
// whole. Bytes with less than 3.5 characters of idle line between them are
// one message; with more, two.
#pragma once

#include <stdint.h>

namespace lum {

constexpr uint32_t LineBaud = 9600;
constexpr uint32_t BitsPerCharacter = 10; // start + 8 data + stop, no parity
// In tenths of a character, to stay in integers.
constexpr uint32_t SilenceTenths = 35;
constexpr uint32_t EndOfMessageTenths = SilenceTenths + 10;

constexpr uint32_t microsecondsForTenths(uint32_t tenths)
{
    return (tenths * BitsPerCharacter * 1000000UL + 10 * LineBaud - 1) / (10 * LineBaud);
}

// Timer1 counts from the end of a byte to the end of its message, in ticks
// of the clock / 64, rounded up.
constexpr uint32_t SilenceTimerPrescaler = 64;

constexpr uint32_t endOfMessageTicks(uint32_t cpuHz)
{
    return (uint64_t(cpuHz) * EndOfMessageTenths * BitsPerCharacter
            + uint64_t(SilenceTimerPrescaler) * LineBaud * 10 - 1)
        / (uint64_t(SilenceTimerPrescaler) * LineBaud * 10);
}

static_assert(microsecondsForTenths(SilenceTenths) == 3646, "3.5 characters at 9600 8N1");
static_assert(microsecondsForTenths(EndOfMessageTenths) == 4688, "4.5 characters");
static_assert(endOfMessageTicks(16000000UL) == 1172, "4688 us at 4 us per tick");

} // namespace lum

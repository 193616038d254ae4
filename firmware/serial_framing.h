// The serial line and where one message ends. Plain C++ with no AVR header.
//
// The wire carries bare texts with nothing around them: one arrival is one
// message. On a UART an arrival ends when the line falls silent: a message
// ends after a silence of 2.5 character times. At 9600 baud, 8N1, a
// character is 10 bits (start, 8 data, stop) = 1041.7 us, and the silence
// 2.5 x 1041.7 = 2605 us.
//
// Why 2.5, and the margin it leaves: the station sends each command in one
// write, and a UART sends the bytes of one write back to back, so a message
// has no gaps of its own to tolerate: any silence within it is a fault of
// the line. The station leaves at least 5 character times of silence after
// each command (PacedLine::SilenceCharacters in station/core/paced_line.h).
// Between the two figures lie 2.5 characters (2.6 ms) by which a command
// may come late on its way (a USB-serial adapter, a loaded host) and still
// arrive alone. With both ends at 3.5, as before, any delay merged two
// commands, and the board dropped both.
//
// The USART reports a byte only once its stop bit is in, so the board
// counts from the end of each byte: a byte whose start bit came within the
// silence ends within 2.5 + 1 = 3.5 character times (3646 us) of the byte
// before it. Hence a timer of 3.5 characters, restarted by every byte: when
// it runs out, the line has been idle for 2.5 characters and the message is
// whole. Bytes with less than 2.5 characters of idle line between them are
// one message; with more, two.
#pragma once

#include <stdint.h>

namespace lum {

constexpr uint32_t LineBaud = 9600;
constexpr uint32_t BitsPerCharacter = 10; // start + 8 data + stop, no parity
// The silence that ends a message, in tenths of a character to stay in
// integers: 2.5 characters, half the station's 5 (see above).
constexpr uint32_t SilenceTenths = 25;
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

static_assert(microsecondsForTenths(SilenceTenths) == 2605, "2.5 characters at 9600 8N1");
static_assert(microsecondsForTenths(EndOfMessageTenths) == 3646, "3.5 characters");
static_assert(endOfMessageTicks(16000000UL) == 912, "3646 us at 4 us per tick");

} // namespace lum

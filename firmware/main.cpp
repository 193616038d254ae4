// The house's board: an ATmega328P at 16 MHz (Arduino Uno or Nano) that
// reads light commands from the station's serial line and drives one
// output per room.
//
// Receiving: the USART's interrupt puts each byte into a small ring and
// starts Timer1 afresh; when Timer1 runs out (the line idle for 2.5
// characters, see serial_framing.h) its interrupt puts an end-of-message
// mark into the ring. The main loop takes the ring apart into messages,
// recognises each whole message and sets the outputs; between messages it
// sleeps.
//
// Build options (see CMakeLists.txt): LUM_ACTIVE_LOW=1 when a room is lit
// by driving its pin low (most relay boards); LUM_KEEP_LIGHTS=1 to keep the
// lights in EEPROM across power cuts.
#include "firmware/board_pins.h"
#include "firmware/light_commands.h"
#include "firmware/serial_framing.h"

#include <avr/eeprom.h>
#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>
#include <avr/wdt.h>

#define BAUD 9600
#include <util/setbaud.h>

#ifndef LUM_ACTIVE_LOW
#define LUM_ACTIVE_LOW 0
#endif
#ifndef LUM_KEEP_LIGHTS
#define LUM_KEEP_LIGHTS 0
#endif

static_assert(BAUD == lum::LineBaud, "one baud rate");

namespace {

// A ring entry is a received byte (0 to 255) or the end of a message.
using Entry = uint16_t;
constexpr Entry MessageEnd = 0x100;
constexpr Entry DamagedMessageEnd = 0x101; // a byte of it was lost or broken

constexpr uint8_t RingSize = 16; // a power of two; 16 ms of line at most
volatile Entry ring[RingSize];
// Free-running counts: the interrupts move the head, the main loop the tail.
volatile uint8_t ringHead;
volatile uint8_t ringTail;
// Set by the receive interrupt when the message now arriving lost a byte.
volatile bool messageDamaged;

uint8_t ringFree()
{
    return RingSize - uint8_t(ringHead - ringTail);
}

void ringPush(Entry entry)
{
    ring[ringHead & (RingSize - 1)] = entry;
    ringHead = ringHead + 1;
}

constexpr uint32_t SilenceTicks = lum::endOfMessageTicks(F_CPU);
static_assert(SilenceTicks > 1 && SilenceTicks <= 65535, "the silence fits Timer1");
static_assert(lum::SilenceTimerPrescaler == 64, "the clock select below divides by 64");
constexpr uint8_t Timer1Stopped = _BV(WGM12);                         // CTC, no clock
constexpr uint8_t Timer1Running = _BV(WGM12) | _BV(CS11) | _BV(CS10); // CTC, clock / 64

} // namespace

ISR(USART_RX_vect)
{
    const uint8_t status = UCSR0A; // read before the data, as the datasheet asks
    const uint8_t byte = UDR0;
    TCCR1B = Timer1Stopped;
    TCNT1 = 0;
    TIFR1 = _BV(OCF1A);
    TCCR1B = Timer1Running;
    // Two free entries are kept so the end mark of a message that has bytes
    // in the ring always fits.
    if ((status & (_BV(FE0) | _BV(DOR0))) || ringFree() < 2)
        messageDamaged = true;
    else
        ringPush(byte);
}

ISR(TIMER1_COMPA_vect)
{
    TCCR1B = Timer1Stopped;
    // With no room left the ring ends in an end mark, so none of this
    // message's bytes are in it: it is simply gone.
    if (ringFree() > 0)
        ringPush(messageDamaged ? DamagedMessageEnd : MessageEnd);
    messageDamaged = false;
}

// Wakes the main loop every 16.4 ms to feed the watchdog.
EMPTY_INTERRUPT(TIMER2_OVF_vect)

namespace {

volatile uint8_t *portRegister(lum::Port port)
{
    switch (port) {
    case lum::Port::B:
        return &PORTB;
    case lum::Port::C:
        return &PORTC;
    case lum::Port::D:
        break;
    }
    return &PORTD;
}

volatile uint8_t *directionRegister(lum::Port port)
{
    switch (port) {
    case lum::Port::B:
        return &DDRB;
    case lum::Port::C:
        return &DDRC;
    case lum::Port::D:
        break;
    }
    return &DDRD;
}

// One bit per room, in the order of the room table.
uint16_t litRooms;

void driveOutputs()
{
    for (uint8_t room = 0; room < lum::RoomCount; ++room) {
        const lum::OutputPin pin = lum::RoomPins[room];
        const bool high = bool(litRooms & (1U << room)) != bool(LUM_ACTIVE_LOW);
        volatile uint8_t *port = portRegister(pin.port);
        if (high)
            *port |= _BV(pin.bit);
        else
            *port &= uint8_t(~_BV(pin.bit));
    }
}

#if LUM_KEEP_LIGHTS
// The lights and their complement: a power cut between the two writes
// leaves them disagreeing, and the board starts dark. A fresh chip reads
// 0xFFFF twice, which disagrees too.
struct KeptLights
{
    uint16_t lit;
    uint16_t check;
};
KeptLights EEMEM keptLights;
uint16_t storedLights;

void restoreLights()
{
    const uint16_t lit = eeprom_read_word(&keptLights.lit);
    const uint16_t check = eeprom_read_word(&keptLights.check);
    storedLights = (uint16_t(~check) == lit && lit < (1U << lum::RoomCount)) ? lit : 0;
    litRooms = storedLights;
}

// Writes only when the lights changed, and eeprom_update_word writes only
// the bytes that differ: a cell's 100,000 writes last years of use.
void storeLights()
{
    if (litRooms == storedLights)
        return;
    eeprom_update_word(&keptLights.lit, litRooms);
    eeprom_update_word(&keptLights.check, uint16_t(~litRooms));
    storedLights = litRooms;
}
#else
void restoreLights() { }
void storeLights() { }
#endif

void applyCommand(const lum::LightCommand &command)
{
    switch (command.kind) {
    case lum::CommandKind::RoomOn:
        litRooms |= 1U << command.room;
        break;
    case lum::CommandKind::RoomOff:
        litRooms &= ~(1U << command.room);
        break;
    case lum::CommandKind::AllOff:
        litRooms = 0;
        break;
    case lum::CommandKind::Unrecognized:
        return;
    }
    driveOutputs();
    storeLights();
}

void setUpOutputs()
{
    restoreLights();
    // The level first, then the direction: no pin ever shows a lit room
    // that is dark.
    driveOutputs();
    for (uint8_t room = 0; room < lum::RoomCount; ++room) {
        const lum::OutputPin pin = lum::RoomPins[room];
        *directionRegister(pin.port) |= _BV(pin.bit);
    }
}

void setUpSerialLine()
{
    UBRR0H = UBRRH_VALUE;
    UBRR0L = UBRRL_VALUE;
#if USE_2X
    UCSR0A = _BV(U2X0);
#else
    UCSR0A = 0;
#endif
    UCSR0C = _BV(UCSZ01) | _BV(UCSZ00); // 8 data bits, no parity, 1 stop bit
    UCSR0B = _BV(RXEN0) | _BV(RXCIE0);  // receive only: the board never answers

    OCR1A = uint16_t(SilenceTicks - 1); // CTC matches after OCR1A + 1 ticks
    TCCR1A = 0;
    TCCR1B = Timer1Stopped;
    TIMSK1 = _BV(OCIE1A);

    TCCR2A = 0;
    TCCR2B = _BV(CS22) | _BV(CS21) | _BV(CS20); // clock / 1024: overflows every 16.4 ms
    TIMSK2 = _BV(TOIE2);
}

// Sleeps until an interrupt unless something waits in the ring already.
void sleepUntilInterrupt()
{
    set_sleep_mode(SLEEP_MODE_IDLE);
    cli();
    if (ringHead == ringTail) {
        sleep_enable();
        sei(); // the instruction after sei runs first: no wake-up is missed
        sleep_cpu();
        sleep_disable();
    }
    sei();
}

} // namespace

// A watchdog reset leaves the watchdog running at its shortest period; turn
// it off before anything else, or the board resets again and again.
extern "C" void disableWatchdogAtReset() __attribute__((naked, used, section(".init3")));
extern "C" void disableWatchdogAtReset()
{
    MCUSR = 0;
    wdt_disable();
}

int main()
{
    setUpOutputs();
    setUpSerialLine();
    wdt_enable(WDTO_250MS);
    sei();

    uint8_t message[lum::LongestCommand];
    uint8_t length = 0;
    bool tooLong = false;
    for (;;) {
        wdt_reset();
        if (ringHead == ringTail) {
            sleepUntilInterrupt();
            continue;
        }
        const Entry entry = ring[ringTail & (RingSize - 1)];
        ringTail = ringTail + 1;
        if (entry < MessageEnd) {
            // Longer than any command: not one, whatever comes next.
            if (length < lum::LongestCommand)
                message[length++] = uint8_t(entry);
            else
                tooLong = true;
            continue;
        }
        if (entry == MessageEnd && !tooLong)
            applyCommand(lum::parseLightCommand(message, length));
        length = 0;
        tooLong = false;
    }
}

#include "tests/support/board_sim.h"

#include "firmware/board_pins.h"

#include <avr_eeprom.h>
#include <avr_extint.h>
#include <avr_ioport.h>
#include <avr_uart.h>
#include <sim_avr.h>
#include <sim_elf.h>

#include <QFile>

#include <cstdarg>
#include <cstdio>

namespace {

constexpr char PortLetter(lum::Port port)
{
    return port == lum::Port::B ? 'B' : port == lum::Port::C ? 'C' : 'D';
}

// The data-space addresses of the ATmega328P's port registers.
struct PortRegisters
{
    uint16_t direction;
    uint16_t output;
};

constexpr PortRegisters registersOf(lum::Port port)
{
    return port == lum::Port::B ? PortRegisters{0x24, 0x25}
        : port == lum::Port::C  ? PortRegisters{0x27, 0x28}
                                : PortRegisters{0x2A, 0x2B};
}

constexpr uint16_t EepromControl = 0x3F;      // EECR in data space
constexpr uint8_t EepromProgramEnable = 0x02; // EEPE

// Simulated time runs as fast as the host can; the tests pace it
// themselves (the default sleep waits in real time).
void noRealSleep(avr_t *, avr_cycle_count_t) { }

void quietLogger(avr_t *, int level, const char *format, va_list arguments)
{
    if (level <= LOG_ERROR)
        std::vfprintf(stderr, format, arguments);
}

// simavr's USART always counts a parity bit: 11 bits a byte where 8N1 has
// 10. Put its byte time right from the baud rate the firmware set (UBRR0 at
// 0xC4-0xC5, U2X0 in UCSR0A at 0xC0), or bytes sent at the line's real
// pace pile up in it.
void correctByteTime(avr_t *avr)
{
    const uint32_t ubrr = avr->data[0xC4] | ((avr->data[0xC5] & 0x0F) << 8);
    const uint32_t cyclesPerBit = (ubrr + 1) * ((avr->data[0xC0] & 0x02) ? 8 : 16);
    for (avr_io_t *io = avr->io_port; io; io = io->next)
        if (qstrcmp(io->kind, "uart") == 0)
            reinterpret_cast<avr_uart_t *>(io)->cycles_per_byte
                = cyclesPerBit * BoardSim::BitsPerCharacter;
}

avr_cycle_count_t stopHere(avr_t *, avr_cycle_count_t, void *)
{
    return 0;
}

} // namespace

BoardSim::BoardSim(const QString &elfPath, bool activeLow)
    : m_activeLow(activeLow)
{
    if (!QFile::exists(elfPath)) {
        m_error = QStringLiteral("No existe el firmware %1: compile el proyecto con gcc-avr y "
                                 "avr-libc instalados.")
                      .arg(elfPath);
        return;
    }
    avr_global_logger_set(quietLogger);
    auto firmware = std::make_unique<elf_firmware_t>();
    *firmware = {};
    if (elf_read_firmware(QFile::encodeName(elfPath).constData(), firmware.get()) != 0) {
        m_error = QStringLiteral("simavr no puede leer %1.").arg(elfPath);
        return;
    }
    avr_t *avr = avr_make_mcu_by_name("atmega328p");
    if (!avr) {
        m_error = QStringLiteral("simavr no conoce el atmega328p.");
        return;
    }
    avr_init(avr);
    avr->log = LOG_ERROR;
    avr->frequency = Frequency;
    firmware->frequency = Frequency;
    avr_load_firmware(avr, firmware.get());
    // The simulator keeps copies; the ELF's sections are ours to free.
    for (uint8_t *section : {firmware->flash, firmware->eeprom, firmware->fuse, firmware->lockbits})
        free(section);
    avr->sleep = noRealSleep;
    // INT0 and INT1 share PD2 and PD3 with two rooms. The firmware leaves
    // those interrupts off, but simavr polls a low level on them every
    // cycle, which would make the sleeping board as slow to simulate as a
    // busy one.
    avr_extint_set_strict_lvl_trig(avr, 0, 0);
    avr_extint_set_strict_lvl_trig(avr, 1, 0);
    for (const lum::OutputPin &pin : lum::RoomPins)
        avr_irq_register_notify(
            avr_io_getirq(avr, AVR_IOCTL_IOPORT_GETIRQ(PortLetter(pin.port)), pin.bit), pinChanged,
            this);
    // Beside simavr's own EEPROM handler, which does the writing.
    avr_register_io_write(avr, EepromControl, eepromControlWritten, this);
    m_avr = avr;
}

BoardSim::~BoardSim()
{
    if (m_avr) {
        avr_terminate(m_avr);
        free(m_avr);
    }
}

uint64_t BoardSim::cycle() const
{
    return m_avr ? m_avr->cycle : 0;
}

bool BoardSim::runUntil(uint64_t target)
{
    if (!m_avr)
        return false;
    if (m_avr->cycle >= target)
        return true;
    // A sleeping core jumps to its next timer; this one stops the jump here.
    avr_cycle_timer_register(m_avr, target - m_avr->cycle, stopHere, this);
    while (m_avr->cycle < target) {
        const bool awake = m_avr->state == cpu_Running;
        const uint64_t before = m_avr->cycle;
        const int state = avr_run(m_avr);
        // The step that runs SLEEP also jumps to the next timer: one cycle.
        if (awake)
            m_awakeCycles += m_avr->state == cpu_Sleeping ? 1 : m_avr->cycle - before;
        if (state == cpu_Done || state == cpu_Crashed) {
            m_error = QStringLiteral("El firmware se detuvo en el ciclo %1.").arg(m_avr->cycle);
            avr_cycle_timer_cancel(m_avr, stopHere, this);
            return false;
        }
    }
    avr_cycle_timer_cancel(m_avr, stopHere, this);
    return true;
}

bool BoardSim::send(const QByteArray &bytes)
{
    if (!m_avr)
        return false;
    avr_irq_t *input = avr_io_getirq(m_avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_INPUT);
    correctByteTime(m_avr);
    const uint64_t start = m_avr->cycle;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (!runUntil(start + (i == 0 ? 0 : charactersEnd(uint64_t(i - 1)))))
            return false;
        avr_raise_irq(input, uint8_t(bytes[i]));
    }
    m_lastByteEnd = start + (bytes.isEmpty() ? 0 : charactersEnd(uint64_t(bytes.size() - 1)));
    return runUntil(m_lastByteEnd);
}

bool BoardSim::pinLevel(int room, bool &isOutput) const
{
    const lum::OutputPin pin = lum::RoomPins[room];
    const PortRegisters registers = registersOf(pin.port);
    isOutput = (m_avr->data[registers.direction] >> pin.bit) & 1;
    return (m_avr->data[registers.output] >> pin.bit) & 1;
}

uint16_t BoardSim::litRooms() const
{
    uint16_t lit = 0;
    for (int room = 0; m_avr && room < 10; ++room) {
        bool isOutput = false;
        if (pinLevel(room, isOutput) != m_activeLow && isOutput)
            lit |= 1U << room;
    }
    return lit;
}

uint16_t BoardSim::darkRooms() const
{
    uint16_t dark = 0;
    for (int room = 0; m_avr && room < 10; ++room) {
        bool isOutput = false;
        if (pinLevel(room, isOutput) == m_activeLow && isOutput)
            dark |= 1U << room;
    }
    return dark;
}

void BoardSim::eepromControlWritten(avr_t *, uint16_t, uint8_t value, void *param)
{
    if (value & EepromProgramEnable)
        ++static_cast<BoardSim *>(param)->m_eepromWrites;
}

void BoardSim::pinChanged(avr_irq_t *, uint32_t, void *param)
{
    auto *self = static_cast<BoardSim *>(param);
    self->m_lastPinChange = self->m_avr ? self->m_avr->cycle : 0;
}

uint8_t BoardSim::watchdogControl() const
{
    return m_avr ? m_avr->data[0x60] : 0;
}

// The first 256 bytes of the 1 KiB (the firmware keeps its lights at the
// start). simavr's EEPROM ioctls return -1 even when they worked.
QByteArray BoardSim::eeprom() const
{
    QByteArray bytes(EepromBytes, '\0');
    avr_eeprom_desc_t desc{reinterpret_cast<uint8_t *>(bytes.data()), 0, uint32_t(bytes.size())};
    if (m_avr)
        avr_ioctl(m_avr, AVR_IOCTL_EEPROM_GET, &desc);
    return bytes;
}

void BoardSim::setEeprom(const QByteArray &bytes)
{
    QByteArray copy = bytes.left(EepromBytes);
    avr_eeprom_desc_t desc{reinterpret_cast<uint8_t *>(copy.data()), 0, uint32_t(copy.size())};
    if (m_avr && !copy.isEmpty())
        avr_ioctl(m_avr, AVR_IOCTL_EEPROM_SET, &desc);
}

bool toolsMayBeMissing()
{
    return qEnvironmentVariable("CI") != QLatin1String("true");
}

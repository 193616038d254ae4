// The house's board in simavr: an ATmega328P at 16 MHz running a firmware
// ELF, its serial line fed at the real pace of 9600 8N1 in simulated time,
// its ten room outputs watched.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

struct avr_t;
struct avr_irq_t;

class BoardSim
{
public:
    static constexpr uint64_t Frequency = 16'000'000;
    static constexpr uint64_t Baud = 9600;
    static constexpr uint64_t BitsPerCharacter = 10;

    // activeLow: a lit room's pin is driven low (the firmware's build option).
    BoardSim(const QString &elfPath, bool activeLow = false);
    ~BoardSim();
    BoardSim(const BoardSim &) = delete;
    BoardSim &operator=(const BoardSim &) = delete;

    bool isValid() const { return m_avr != nullptr; }
    QString errorString() const { return m_error; }

    uint64_t cycle() const;
    static uint64_t cyclesForMicroseconds(uint64_t us) { return us * Frequency / 1'000'000; }
    static double microsecondsForCycles(uint64_t cycles) { return cycles * 1e6 / Frequency; }
    // When character number index (from 0) of a back-to-back run ends.
    static uint64_t charactersEnd(uint64_t index)
    {
        return (index + 1) * Frequency * BitsPerCharacter / Baud;
    }

    // Runs the board until its clock reaches the cycle (or stopped).
    bool runUntil(uint64_t cycle);
    bool runFor(uint64_t cycles) { return runUntil(cycle() + cycles); }
    // Puts the bytes on the line back to back from now, each taking one
    // character time, and runs until the last one's stop bit has ended;
    // returns false if the board stopped.
    bool send(const QByteArray &bytes);
    // The cycle at which the last byte sent ended.
    uint64_t lastByteEnd() const { return m_lastByteEnd; }

    // One bit per room (room table order) whose pin is an output at its lit level.
    uint16_t litRooms() const;
    // One bit per room whose pin is an output at its dark level.
    uint16_t darkRooms() const;
    // The cycle of the latest change on any room pin.
    uint64_t lastPinChange() const { return m_lastPinChange; }
    // Cycles the CPU spent awake (not sleeping) so far.
    uint64_t awakeCycles() const { return m_awakeCycles; }

    // The watchdog's control register, WDTCSR.
    uint8_t watchdogControl() const;

    // How many bytes the firmware has written to EEPROM (EEPE strobes).
    int eepromWrites() const { return m_eepromWrites; }

    static constexpr int EepromBytes = 256;
    QByteArray eeprom() const;
    void setEeprom(const QByteArray &bytes);

private:
    static void pinChanged(avr_irq_t *irq, uint32_t value, void *param);
    static void eepromControlWritten(avr_t *avr, uint16_t address, uint8_t value, void *param);
    bool pinLevel(int room, bool &isOutput) const;

    avr_t *m_avr = nullptr;
    QString m_error;
    bool m_activeLow = false;
    uint64_t m_lastByteEnd = 0;
    uint64_t m_lastPinChange = 0;
    uint64_t m_awakeCycles = 0;
    int m_eepromWrites = 0;
};

// Whether a test may skip (exit 77) for a missing firmware or simulator: on
// a person's machine, not under CI=true, where it fails.
bool toolsMayBeMissing();

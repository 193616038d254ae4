// The serial line to the house, written one command at a time. The far end
// takes whatever arrives together as one message, so a command may leave
// only once the one before it is off the wire and the line has then been
// silent for SilenceCharacters character times. A command that finds the
// line idle is written at once, as if there were no pacing; one that comes
// sooner waits in a bounded queue and leaves in its turn, and what its
// caller does after the write (log, panel, house) waits with it.
//
// Waiting never blocks the event loop: the line is taken to be busy for the
// bytes' time at the line's speed from the write, and a device that can say
// how much it still holds (a UART) is asked again when that time is up.
#pragma once

#include "shared/core/serial_control.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <deque>
#include <functional>

class QSocketNotifier;

class PacedLine : public QObject
{
    Q_OBJECT

public:
    // What follows a command's write; written is false when the write failed.
    using AfterWrite = std::function<void(bool written)>;
    static constexpr int Capacity = 64;
    // The silence left after each command, in character times. The board
    // ends a message after 2.5 (lum::SilenceTenths in
    // firmware/serial_framing.h; a UART sends the bytes of one write back
    // to back, so a message has no gaps of its own): the 2.5 between the
    // two figures, 2.6 ms at 9600 8N1, let a command come late on its way
    // (a USB-serial adapter, a loaded host, a pseudo-terminal) and still
    // arrive alone. With no margin, any such delay merged two commands and
    // the board dropped both while the station said both rooms were lit.
    static constexpr int SilenceCharacters = 5;

    explicit PacedLine(SerialControl &serial, QObject *parent = nullptr);
    ~PacedLine() override;

    // Nothing waits and the last command's window is over: a command given
    // now would leave at once.
    bool isIdle() const;
    bool hasWaiting() const { return !m_queue.empty(); }
    // Commands waiting, places not counted.
    int waiting() const { return m_commandsWaiting; }
    // Writes now; only for a command that found the line idle. False with
    // the port's errorString() when the write failed.
    bool writeNow(QByteArrayView bytes);
    // The command waits its turn; false, and nothing kept, when Capacity
    // commands wait already. Empty bytes keep a place only: afterWrite runs
    // as soon as everything before it has left (no more than 3 * Capacity
    // places wait; false beyond).
    bool enqueue(QByteArray bytes, AfterWrite afterWrite);

    // The silence after a command, and a command's whole window (its bytes'
    // time and the silence), from the line's settings.
    qint64 silenceNanoseconds() const;
    qint64 windowNanoseconds(qsizetype bytes) const;

private:
    struct Waiting
    {
        QByteArray bytes;
        AfterWrite afterWrite;
    };
    static qint64 now();
    // Sends what waits while the line is free, then waits for the next turn.
    void sendWaiting();
    void wakeAt(qint64 when);

    SerialControl &m_serial;
    std::deque<Waiting> m_queue;
    int m_commandsWaiting = 0;
    qint64 m_freeAt = 0; // on the monotonic clock, in nanoseconds
    // A wake-up to the nanosecond where the system has one (a millisecond
    // timer would lengthen each 7.3 ms window by up to a seventh).
    int m_wakeFd = -1;
    QSocketNotifier *m_wake = nullptr;
    QTimer m_wakeTimer;
};

#include "station/core/paced_line.h"

#include <QSocketNotifier>

#include <chrono>

#ifdef Q_OS_LINUX
#include <sys/timerfd.h>
#include <unistd.h>
#endif

PacedLine::PacedLine(SerialControl &serial, QObject *parent)
    : QObject(parent)
    , m_serial(serial)
{
#ifdef Q_OS_LINUX
    m_wakeFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_wakeFd >= 0) {
        m_wake = new QSocketNotifier(m_wakeFd, QSocketNotifier::Read, this);
        connect(m_wake, &QSocketNotifier::activated, this, [this] {
            quint64 expirations = 0;
            if (::read(m_wakeFd, &expirations, sizeof expirations) > 0)
                sendWaiting();
        });
    }
#endif
    m_wakeTimer.setSingleShot(true);
    m_wakeTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_wakeTimer, &QTimer::timeout, this, &PacedLine::sendWaiting);
}

PacedLine::~PacedLine()
{
    delete m_wake;
#ifdef Q_OS_LINUX
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
#endif
}

qint64 PacedLine::now()
{
    // The steady clock is the system's monotonic clock, the one the wake-up
    // is set on.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

qint64 PacedLine::silenceNanoseconds() const
{
    return m_serial.characterNanoseconds() * SilenceCharacters;
}

qint64 PacedLine::windowNanoseconds(qsizetype bytes) const
{
    return m_serial.characterNanoseconds() * (bytes + SilenceCharacters);
}

bool PacedLine::isIdle() const
{
    return m_queue.empty() && now() >= m_freeAt;
}

bool PacedLine::writeNow(QByteArrayView bytes)
{
    if (!m_serial.write(bytes))
        return false;
    // The UART starts on the bytes as they are written: the line is theirs
    // for their time at its speed, and the silence after.
    m_freeAt = now() + windowNanoseconds(bytes.size());
    return true;
}

bool PacedLine::enqueue(QByteArray bytes, AfterWrite afterWrite)
{
    if (bytes.isEmpty() ? int(m_queue.size()) - m_commandsWaiting >= 3 * Capacity
                        : m_commandsWaiting >= Capacity)
        return false;
    if (!bytes.isEmpty())
        ++m_commandsWaiting;
    m_queue.push_back({std::move(bytes), std::move(afterWrite)});
    if (m_queue.size() == 1)
        wakeAt(m_freeAt);
    return true;
}

void PacedLine::sendWaiting()
{
    while (!m_queue.empty()) {
        if (!m_queue.front().bytes.isEmpty()) {
            const qint64 time = now();
            if (time < m_freeAt) {
                wakeAt(m_freeAt);
                return;
            }
            // A device that still holds bytes (a UART slower than its
            // settings say, or held back) keeps the line busy until they are
            // out, and the silence after them.
            const qint64 unsent = m_serial.bytesNotYetSent();
            if (unsent > 0) {
                m_freeAt = time + windowNanoseconds(unsent);
                wakeAt(m_freeAt);
                return;
            }
        }
        Waiting next = std::move(m_queue.front());
        m_queue.pop_front();
        if (!next.bytes.isEmpty())
            --m_commandsWaiting;
        // afterWrite may give the line another command: it goes behind
        // whatever still waits, or out at once if nothing does.
        const bool written = next.bytes.isEmpty() || writeNow(next.bytes);
        next.afterWrite(written);
    }
}

void PacedLine::wakeAt(qint64 when)
{
#ifdef Q_OS_LINUX
    if (m_wakeFd >= 0) {
        // At once (1 ns on the clock: 0 would disarm it) when the time has come.
        const qint64 at = qMax<qint64>(when, 1);
        itimerspec wake{};
        wake.it_value.tv_sec = time_t(at / 1'000'000'000);
        wake.it_value.tv_nsec = long(at % 1'000'000'000);
        timerfd_settime(m_wakeFd, TFD_TIMER_ABSTIME, &wake, nullptr);
        return;
    }
#endif
    const qint64 remaining = qMax<qint64>(0, when - now());
    m_wakeTimer.start(int((remaining + 999'999) / 1'000'000));
}

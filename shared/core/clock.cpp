#include "shared/core/clock.h"

#include <QElapsedTimer>

namespace {

class SystemClock : public Clock
{
public:
    SystemClock() { m_monotonic.start(); }
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
    qint64 monotonicNs() const override { return m_monotonic.nsecsElapsed(); }

private:
    QElapsedTimer m_monotonic;
};

} // namespace

Clock &Clock::system()
{
    static SystemClock clock;
    return clock;
}

void Clock::fire(ClockTimer &timer)
{
    if (timer.isSingleShot())
        timer.m_active = false;
    else
        timerStarted(timer, monotonicNs() + qint64(timer.interval()) * 1000 * 1000);
    emit timer.timeout();
}

ClockTimer::ClockTimer(Clock *clock, QObject *parent)
    : QObject(parent)
    , m_clock(clock && clock->firesTimers() ? clock : nullptr)
{
    if (!m_clock)
        connect(&m_timer, &QTimer::timeout, this, &ClockTimer::timeout);
}

ClockTimer::~ClockTimer()
{
    stop();
}

void ClockTimer::setInterval(int ms)
{
    m_timer.setInterval(ms);
    // As QTimer: a running timer starts again with the new interval.
    if (m_clock && m_active)
        start();
}

void ClockTimer::start(int ms)
{
    m_timer.setInterval(ms);
    start();
}

void ClockTimer::start()
{
    if (!m_clock) {
        m_timer.start();
        return;
    }
    m_active = true;
    m_clock->timerStarted(*this, m_clock->monotonicNs() + qint64(interval()) * 1000 * 1000);
}

void ClockTimer::stop()
{
    if (!m_clock) {
        m_timer.stop();
        return;
    }
    if (m_active) {
        m_active = false;
        m_clock->timerStopped(*this);
    }
}

// A clock for tests that moves only when told: advance() lets time pass on
// both clocks, and each timer started on the clock goes off at its time, in
// order; step() moves the wall clock alone, as a person or NTP setting it
// would. Minutes of a part's life pass without waiting for them.
#pragma once

#include "shared/core/clock.h"

#include <QCoreApplication>

#include <algorithm>
#include <vector>

class SteppedClock : public Clock
{
public:
    explicit SteppedClock(const QDateTime &start)
        : m_start(start)
    { }
    QDateTime now() const override { return m_start.addMSecs(m_monotonicNs / NsPerMs + m_stepMs); }
    qint64 monotonicNs() const override { return m_monotonicNs; }

    // The wall clock set forward (or back, when negative); the monotonic
    // one and the timers are not moved.
    void step(qint64 ms) { m_stepMs += ms; }

    // ms pass: each timer due meanwhile goes off at its time, in the order
    // of their times (of their starts for the same time), and what it
    // posted is handled before the next.
    void advance(qint64 ms)
    {
        const qint64 until = m_monotonicNs + ms * NsPerMs;
        for (int fired = 0;; ++fired) {
            const auto next = std::min_element(
                m_running.begin(), m_running.end(), [](const Running &a, const Running &b) {
                    return a.dueNs != b.dueNs ? a.dueNs < b.dueNs : a.order < b.order;
                });
            if (next == m_running.end() || next->dueNs > until)
                break;
            // A timer that goes off again at once, for ever, would be a busy
            // loop in the program.
            if (fired == MaxFiredInOneAdvance)
                qFatal("SteppedClock: %d timers went off in one advance: a busy loop", fired);
            m_monotonicNs = std::max(m_monotonicNs, next->dueNs);
            ClockTimer &timer = *next->timer;
            m_running.erase(next);
            fire(timer);
            QCoreApplication::sendPostedEvents();
        }
        m_monotonicNs = until;
    }

    // How many timers run on this clock now.
    int running() const { return int(m_running.size()); }

protected:
    bool firesTimers() const override { return true; }
    void timerStarted(ClockTimer &timer, qint64 dueNs) override
    {
        timerStopped(timer);
        m_running.push_back({&timer, dueNs, ++m_starts});
    }
    void timerStopped(ClockTimer &timer) override
    {
        m_running.erase(
            std::remove_if(m_running.begin(), m_running.end(),
                           [&](const Running &running) { return running.timer == &timer; }),
            m_running.end());
    }

private:
    static constexpr qint64 NsPerMs = 1000 * 1000;
    static constexpr int MaxFiredInOneAdvance = 1000000;

    struct Running
    {
        ClockTimer *timer;
        qint64 dueNs;
        quint64 order;
    };

    QDateTime m_start;
    qint64 m_monotonicNs = 0;
    qint64 m_stepMs = 0;
    std::vector<Running> m_running;
    quint64 m_starts = 0;
};

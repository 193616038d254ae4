// A schedule's clock for tests: the real clocks, the wall one shifted to a
// chosen moment and stepped at will while the monotonic one runs on.
#pragma once

#include "station/schedule/schedule_runner.h"

#include <QDateTime>
#include <QElapsedTimer>

class SteppedClock : public ScheduleClock
{
public:
    explicit SteppedClock(const QDateTime &start)
        : m_start(start)
    {
        m_monotonic.start();
    }
    QDateTime now() const override { return m_start.addMSecs(m_monotonic.elapsed() + m_stepMs); }
    qint64 monotonicNs() const override { return m_monotonic.nsecsElapsed(); }
    void step(qint64 ms) { m_stepMs += ms; }

private:
    QDateTime m_start;
    QElapsedTimer m_monotonic;
    qint64 m_stepMs = 0;
};

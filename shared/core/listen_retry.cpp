#include "shared/core/listen_retry.h"

ListenRetry::ListenRetry(Clock *clock, QObject *parent)
    : QObject(parent)
    , m_timer(clock)
{
    m_timer.setInterval(IntervalMs);
    connect(&m_timer, &ClockTimer::timeout, this, &ListenRetry::due);
}

ListenRetry::Outcome ListenRetry::after(bool listening)
{
    if (listening) {
        if (!m_timer.isActive())
            return Outcome::Listening;
        m_timer.stop();
        return Outcome::ListeningAgain;
    }
    if (m_timer.isActive())
        return Outcome::StillFailing;
    m_timer.start();
    return Outcome::Failed;
}

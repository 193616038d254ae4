// Listening on a port that may be taken for now: tried again every few
// seconds until it is free. The owner says the failure once and the
// recovery once; the tries between are silent.
#pragma once

#include "shared/core/clock.h"

#include <QObject>

class ListenRetry : public QObject
{
    Q_OBJECT

public:
    static constexpr int IntervalMs = 3000;

    // clock: null for the system's; else it must outlive the retries.
    explicit ListenRetry(Clock *clock = nullptr, QObject *parent = nullptr);

    enum class Outcome {
        Listening,      // at the first try, or with no failure said
        ListeningAgain, // after a failure that was said
        Failed,         // to be said: the tries have begun
        StillFailing,   // said already
    };
    Q_ENUM(Outcome)
    // What the owner's try at listening comes to.
    Outcome after(bool listening);
    // No more tries, as when the owner closes.
    void stop() { m_timer.stop(); }

signals:
    // Time to try again.
    void due();

private:
    ClockTimer m_timer; // runs only while the port cannot be listened on
};

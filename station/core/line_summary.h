// Lines that may come by the thousand (commands refused because the serial
// line's queue is full) without pushing the log away: the first of a kind
// (a way in) is said whole; those that follow are only counted, and said as
// one line per kind each interval while they keep coming. A kind quiet for
// a whole interval is forgotten, and its next line is said whole again.
#pragma once

#include "shared/core/clock.h"

#include <QHash>
#include <QString>

#include <functional>

class LineSummary
{
public:
    // Says how many more lines of a kind came in the last interval.
    using SayCount = std::function<void(qint64 count)>;

    // clock: null for the system's; else it must outlive the summary.
    explicit LineSummary(int intervalMs, Clock *clock = nullptr);

    // True when the line is to be said whole now; false when it is only
    // counted, to be said by sayCount when the interval is over.
    bool note(const QString &kind, SayCount sayCount);

private:
    void sayCounts();

    struct Kind
    {
        qint64 unsaid = 0;
        SayCount sayCount;
    };
    QHash<QString, Kind> m_kinds;
    ClockTimer m_interval;
};

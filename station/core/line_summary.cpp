#include "station/core/line_summary.h"

LineSummary::LineSummary(int intervalMs, Clock *clock)
    : m_interval(clock)
{
    m_interval.setInterval(intervalMs);
    QObject::connect(&m_interval, &ClockTimer::timeout, &m_interval, [this] { sayCounts(); });
}

bool LineSummary::note(const QString &kind, SayCount sayCount)
{
    const auto known = m_kinds.find(kind);
    if (known != m_kinds.end()) {
        ++known->unsaid;
        return false;
    }
    m_kinds.insert(kind, {0, std::move(sayCount)});
    if (!m_interval.isActive())
        m_interval.start();
    return true;
}

void LineSummary::sayCounts()
{
    // Said after the table is updated: a count said may bring a line back here.
    QList<std::pair<SayCount, qint64>> due;
    for (auto it = m_kinds.begin(); it != m_kinds.end();) {
        if (it->unsaid == 0) {
            it = m_kinds.erase(it);
            continue;
        }
        due.append({it->sayCount, std::exchange(it->unsaid, 0)});
        ++it;
    }
    if (m_kinds.isEmpty())
        m_interval.stop();
    for (const auto &[sayCount, count] : std::as_const(due))
        sayCount(count);
}

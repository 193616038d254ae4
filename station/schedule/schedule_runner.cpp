#include "station/schedule/schedule_runner.h"

#include "shared/core/problem_report.h"
#include "station/core/station_core.h"

#include <QCoreApplication>

#include <algorithm>
#include <limits>
#include <numeric>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("ScheduleRunner", text);
}

constexpr qint64 NsPerMs = 1000 * 1000;
constexpr qint64 LongestTimerMs = std::numeric_limits<int>::max() / 2;

QString durationText(qint64 ms)
{
    const qint64 seconds = std::abs(ms) / 1000;
    if (seconds < 120)
        return tr("%1 s").arg(seconds);
    return tr("%1 min").arg(seconds / 60);
}

} // namespace

ScheduleRunner::ScheduleRunner(Clock *clock, const QTimeZone &zone, QObject *parent)
    : QObject(parent)
    , m_clock(clock ? clock : &Clock::system())
    , m_zone(zone)
    , m_days(std::make_unique<ScheduleDays>())
{
    m_dueTimer.setSingleShot(true);
    m_dueTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_dueTimer, &ClockTimer::timeout, this, &ScheduleRunner::wake);
    m_guardTimer.setTimerType(Qt::CoarseTimer);
    connect(&m_guardTimer, &ClockTimer::timeout, this, &ScheduleRunner::wake);
    m_sendTimer.setSingleShot(true);
    m_sendTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_sendTimer, &ClockTimer::timeout, this, &ScheduleRunner::sendNext);
    m_guardTimer.start(GuardIntervalMs);
    m_lastWall = m_clock->now();
    m_lastMonotonicNs = m_clock->monotonicNs();
}

ScheduleRunner::~ScheduleRunner() = default;

void ScheduleRunner::setGuardInterval(int ms)
{
    m_guardTimer.start(ms);
}

void ScheduleRunner::setPlace(const std::optional<SunPlace> &place)
{
    m_place = place;
    recompute(m_clock->now());
}

void ScheduleRunner::setDays(std::unique_ptr<ScheduleDays> days)
{
    m_days = std::move(days);
    recompute(m_clock->now());
}

void ScheduleRunner::setEntries(const QVector<ScheduleEntry> &entries)
{
    m_days->forget();
    m_entries = entries;
    recompute(m_clock->now());
}

void ScheduleRunner::recompute(const QDateTime &now)
{
    m_next.resize(m_entries.size());
    for (int i = 0; i < m_entries.size(); ++i)
        m_next[i] = nextRun(m_entries[i], m_place, m_zone, now, *m_days);
    if (const QString problem = m_days->takeProblem(); !problem.isEmpty())
        emit this->problem(problem);
    emit nextRunsChanged();
    arm(now);
}

void ScheduleRunner::arm(const QDateTime &now)
{
    QDateTime earliest;
    for (const NextRun &next : qAsConst(m_next))
        if (next.at.isValid() && (!earliest.isValid() || next.at < earliest))
            earliest = next.at;
    if (!earliest.isValid()) {
        m_dueTimer.stop();
        return;
    }
    // At least a millisecond while the time is still ahead, so that a wall
    // clock a fraction behind the timer never spins.
    const qint64 waitMs = now < earliest ? std::max(qint64(1), now.msecsTo(earliest)) : 0;
    m_dueTimer.start(int(std::min(waitMs, LongestTimerMs)));
}

void ScheduleRunner::wake()
{
    const QDateTime now = m_clock->now();
    const qint64 monotonicNs = m_clock->monotonicNs();
    const qint64 drift = m_lastWall.msecsTo(now) - (monotonicNs - m_lastMonotonicNs) / NsPerMs;
    m_lastWall = now;
    m_lastMonotonicNs = monotonicNs;
    const bool stepped = std::abs(drift) > StepToleranceMs;
    if (stepped)
        emit clockStepped(tr("el reloj del sistema saltó %1 %2: los horarios se recalculan y lo "
                             "que pasó hace más de %3 minutos se omite")
                              .arg(durationText(drift), drift > 0 ? tr("adelante") : tr("atrás"))
                              .arg(LateLimitMinutes));

    QVector<int> dueNow;
    for (int i = 0; i < m_next.size(); ++i)
        if (m_next[i].at.isValid() && m_next[i].at <= now)
            dueNow << i;
    std::stable_sort(dueNow.begin(), dueNow.end(),
                     [this](int a, int b) { return m_next[a].at < m_next[b].at; });
    for (int i : qAsConst(dueNow)) {
        const ScheduleEntry &entry = m_entries[i];
        const QDateTime dueAt = m_next[i].at;
        const qint64 lateMs = dueAt.msecsTo(now);
        if (lateMs > qint64(LateLimitMinutes) * 60 * 1000)
            emit skipped(entry.name,
                         tr("omitido: tocaba el %1 y pasaron %2 (más de %3 minutos); el "
                            "siguiente se hará a su hora")
                             .arg(dueAt.toTimeZone(m_zone).toString(u"dd/MM/yyyy HH:mm"),
                                  durationText(lateMs))
                             .arg(LateLimitMinutes));
        else
            m_pending.append({entry.name, entry.command});
        // Kept before the command leaves: a station stopped meanwhile
        // rather loses the run than makes it twice.
        m_days->setRan(entry, m_next[i].day, dueAt);
    }
    if (stepped || !dueNow.isEmpty()) {
        recompute(now);
    } else {
        arm(now);
    }
    sendNext();
}

void ScheduleRunner::sendNext()
{
    if (m_pending.isEmpty() || m_sendTimer.isActive())
        return;
    const qint64 sinceLastMs = (m_clock->monotonicNs() - m_lastSentNs) / NsPerMs;
    if (m_hasSent && sinceLastMs < CommandSpacingMs) {
        m_sendTimer.start(int(CommandSpacingMs - sinceLastMs));
        return;
    }
    const Pending next = m_pending.takeFirst();
    emit due(next.name, next.command);
    // Counted from when the command was handed over, so that whoever takes
    // it sees the commands at least CommandSpacingMs apart.
    m_lastSentNs = m_clock->monotonicNs();
    m_hasSent = true;
    if (!m_pending.isEmpty())
        m_sendTimer.start(CommandSpacingMs);
}

void runSchedules(StationCore &core, ScheduleRunner &runner)
{
    QObject::connect(&runner, &ScheduleRunner::due, &core,
                     [&core](const QString &name, const LightCommand &command) {
                         core.obey({WayIn::Schedule, name}, command);
                     });
    QObject::connect(&runner, &ScheduleRunner::skipped, &core,
                     [&core](const QString &name, const QString &message) {
                         reportOnStderr(QStringLiteral("horario %1: %2").arg(name, message));
                         core.log(QStringLiteral("[horario %1] %2").arg(name, message));
                     });
    QObject::connect(&runner, &ScheduleRunner::clockStepped, &core,
                     [&core](const QString &message) { core.reportProblem(message); });
    QObject::connect(&runner, &ScheduleRunner::problem, &core,
                     [&core](const QString &message) { core.reportProblem(message); });
}

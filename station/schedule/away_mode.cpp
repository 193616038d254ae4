#include "station/schedule/away_mode.h"

#include "station/core/station_core.h"
#include "station/store/house_store.h"

#include <QRandomGenerator>
#include <QStringList>

namespace {

const QString Source = QStringLiteral("ausente");

} // namespace

AwayMode::AwayMode(StationCore &core, const ScheduleClock *clock, const QTimeZone &zone,
                   QObject *parent)
    : QObject(parent)
    , m_core(core)
    , m_systemClock(clock ? nullptr : std::make_unique<SystemScheduleClock>())
    , m_clock(clock ? clock : m_systemClock.get())
    , m_zone(zone)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &AwayMode::wake);
}

AwayMode::~AwayMode() = default;

void AwayMode::setGuardInterval(int ms)
{
    m_guardMs = qMax(1, ms);
}

QString AwayMode::roomNames(const QVector<RoomId> &rooms) const
{
    QStringList names;
    for (RoomId room : rooms)
        names << roomEntry(room).planCaption.toString();
    return names.join(QStringLiteral(", "));
}

void AwayMode::start(const QVector<RoomId> &rooms)
{
    if (rooms.isEmpty()) {
        m_core.log(tr("[Modo ausente no activado: no se eligió ninguna habitación]"));
        return;
    }
    const bool wasOn = m_on;
    m_on = true;
    m_rooms = rooms;
    m_core.log(tr("[Modo ausente activado para %1]").arg(roomNames(rooms)));
    m_plannedFor = {};
    planToday();
    if (!wasOn)
        emit switched(true);
}

void AwayMode::stop()
{
    if (!m_on)
        return;
    m_on = false;
    m_timer.stop();
    m_pending.clear();
    QVector<RoomId> darkened;
    for (const RoomEntry &row : RoomTable)
        if (m_litByMode.contains(row.id) && m_core.house().isLit(row.id))
            darkened << row.id;
    m_litByMode.clear();
    m_core.log(darkened.isEmpty()
                   ? tr("[Modo ausente desactivado]")
                   : tr("[Modo ausente desactivado: se apaga %1]").arg(roomNames(darkened)));
    for (RoomId room : darkened)
        send(room, false);
    emit switched(false);
}

void AwayMode::planToday()
{
    const QDateTime now = m_clock->now();
    const QDate today = now.toTimeZone(m_zone).date();
    m_plannedFor = today;
    m_pending.clear();
    HouseHistory weekBefore;
    if (HouseStore *store = m_core.store()) {
        const auto [from, to] = awayHistorySpan(today, m_zone);
        weekBefore = store->changes(from, to);
    }
    const AwayPlan plan = planAway(weekBefore, today, m_zone, m_rooms,
                                   m_seed.value_or(QRandomGenerator::global()->generate()));
    if (!plan.reason.isEmpty())
        m_core.log(tr("[Modo ausente: %1]").arg(plan.reason));

    // Each room as it was at this time of day a week before: its state when
    // the day began, then the changes whose time has come.
    std::array<std::optional<bool>, RoomCount> wanted{};
    for (const AwayChange &change : plan.atStart)
        wanted[int(change.room)] = change.lit;
    for (const AwayChange &change : plan.changes) {
        if (change.at <= now)
            wanted[int(change.room)] = change.lit;
        else
            m_pending << change;
    }
    for (const RoomEntry &row : RoomTable)
        if (wanted[int(row.id)] && *wanted[int(row.id)] != m_core.house().isLit(row.id))
            send(row.id, *wanted[int(row.id)]);
    arm();
}

void AwayMode::wake()
{
    if (!m_on)
        return;
    const QDateTime now = m_clock->now();
    if (now.toTimeZone(m_zone).date() != m_plannedFor) {
        planToday();
        return;
    }
    const QDateTime lateLimit = now.addSecs(-60 * ScheduleRunner::LateLimitMinutes);
    while (!m_pending.isEmpty() && m_pending.first().at <= now) {
        const AwayChange change = m_pending.takeFirst();
        if (change.at >= lateLimit)
            send(change.room, change.lit);
    }
    arm();
}

void AwayMode::arm()
{
    if (!m_on)
        return;
    // The wall clock may be stepped: the guard looks again before long.
    qint64 ms = m_guardMs;
    const QDateTime now = m_clock->now();
    if (!m_pending.isEmpty())
        ms = qMin(ms, qMax<qint64>(0, now.msecsTo(m_pending.first().at)));
    const QDateTime midnight = QDateTime(m_plannedFor.addDays(1), QTime(0, 0), m_zone);
    ms = qMin(ms, qMax<qint64>(0, now.msecsTo(midnight)));
    m_timer.start(int(ms));
}

void AwayMode::send(RoomId room, bool lit)
{
    if (lit)
        m_litByMode.insert(room);
    else
        m_litByMode.remove(room);
    m_core.obey(Source, LightCommand{lit ? CommandKind::RoomOn : CommandKind::RoomOff, room});
}

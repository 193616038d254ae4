#include "station/schedule/away_mode.h"

#include "station/core/away_switch.h"
#include "station/core/station_core.h"
#include "station/store/house_store.h"

#include <QRandomGenerator>
#include <QStringList>

namespace {

// The rooms it lit, as their codes ("" for none).
const QString LitKey = QStringLiteral("away lit");
// Today's plan: its day and the seed of its shifts ("2026-12-14 12345").
const QString PlanKey = QStringLiteral("away plan");

QVector<RoomId> keptRooms(const HouseStore *store, const QString &key)
{
    QString unused;
    const QString codes = store ? store->remembered(key).value_or(QString()) : QString();
    return codes.isEmpty() ? QVector<RoomId>()
                           : roomsFromCodes(codes, unused).value_or(QVector<RoomId>());
}

} // namespace

AwayMode::AwayMode(StationCore &core, Clock *clock, const QTimeZone &zone, QObject *parent)
    : QObject(parent)
    , m_core(core)
    , m_clock(clock ? clock : &Clock::system())
    , m_zone(zone)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &ClockTimer::timeout, this, &AwayMode::wake);
    connect(&m_core.house(), &RoomsState::roomChanged, this, &AwayMode::houseChanged);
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
    planToday(true);
    if (!wasOn)
        emit switched(true);
}

void AwayMode::resume(const QVector<RoomId> &rooms)
{
    if (rooms.isEmpty())
        return;
    m_on = true;
    m_rooms = rooms;
    HouseStore *store = m_core.store();
    // Its own are those it had lit and that the house, as the store left
    // it, still has lit (none when an older version kept no such list).
    m_litByMode.clear();
    for (RoomId room : keptRooms(store, LitKey))
        if (m_core.house().isLit(room))
            m_litByMode.insert(room);
    keepLit();
    m_core.log(tr("[Modo ausente activado para %1]").arg(roomNames(rooms)));
    m_core.log(tr("[Modo ausente: sigue desde ahora el plan de hoy, sin deshacer lo que se "
                  "cambió por otras vías]"));
    std::optional<quint32> keptSeed;
    const QStringList plan
        = (store ? store->remembered(PlanKey).value_or(QString()) : QString()).split(u' ');
    const QDate today = m_clock->now().toTimeZone(m_zone).date();
    bool isNumber = false;
    if (plan.size() == 2 && QDate::fromString(plan[0], Qt::ISODate) == today) {
        const quint32 seed = plan[1].toUInt(&isNumber);
        if (isNumber)
            keptSeed = seed;
    }
    m_plannedFor = {};
    planToday(false, keptSeed);
    emit switched(true);
}

QVector<RoomId> AwayMode::litByMode() const
{
    QVector<RoomId> rooms;
    for (const RoomEntry &row : RoomTable)
        if (m_litByMode.contains(row.id) && m_core.house().isLit(row.id))
            rooms << row.id;
    return rooms;
}

void AwayMode::stop()
{
    if (!m_on)
        return;
    m_on = false;
    m_timer.stop();
    m_pending.clear();
    const QVector<RoomId> darkened = litByMode();
    m_litByMode.clear();
    keepLit();
    m_core.log(darkened.isEmpty()
                   ? tr("[Modo ausente desactivado]")
                   : tr("[Modo ausente desactivado: se apaga %1]").arg(roomNames(darkened)));
    for (RoomId room : darkened)
        send(room, false);
    emit switched(false);
}

void AwayMode::planToday(bool setRooms, std::optional<quint32> keptSeed)
{
    const QDateTime now = m_clock->now();
    const QDate today = now.toTimeZone(m_zone).date();
    m_plannedFor = today;
    m_pending.clear();
    HouseHistory weekBefore;
    HouseStore *store = m_core.store();
    if (store) {
        const auto [from, to] = awayHistorySpan(today, m_zone);
        weekBefore = store->changes(from, to);
    }
    const quint32 seed = m_seed.value_or(keptSeed.value_or(QRandomGenerator::global()->generate()));
    if (store)
        store->remember(PlanKey, today.toString(Qt::ISODate) + u' ' + QString::number(seed));
    const AwayPlan plan = planAway(weekBefore, today, m_zone, m_rooms, seed);
    if (!plan.reason.isEmpty())
        m_core.log(tr("[Modo ausente: %1]").arg(plan.reason));

    // Each room with a plan as it was at this time of day a week before:
    // its state when the day began, then the changes whose time has come.
    std::array<std::optional<bool>, RoomCount> wanted{};
    for (const AwayChange &change : plan.changes)
        if (change.at > now)
            m_pending << change;
    if (setRooms) {
        for (const AwayChange &change : plan.changes)
            for (const AwayChange &start : plan.atStart)
                if (start.room == change.room)
                    wanted[int(change.room)] = start.lit;
        for (const AwayChange &change : plan.changes)
            if (change.at <= now)
                wanted[int(change.room)] = change.lit;
        QVector<RoomId> leftLit;
        for (RoomId room : qAsConst(m_rooms))
            if (!wanted[int(room)] && m_core.house().isLit(room))
                leftLit << room;
        if (!leftLit.isEmpty())
            m_core.log(leftLit.size() == 1
                           ? tr("[Modo ausente: %1 no tiene plan para hoy y se deja encendida, "
                                "como está]")
                                 .arg(roomNames(leftLit))
                           : tr("[Modo ausente: %1 no tienen plan para hoy y se dejan encendidas, "
                                "como están]")
                                 .arg(roomNames(leftLit)));
        for (const RoomEntry &row : RoomTable)
            if (wanted[int(row.id)] && *wanted[int(row.id)] != m_core.house().isLit(row.id))
                send(row.id, *wanted[int(row.id)]);
    }
    arm();
}

void AwayMode::wake()
{
    if (!m_on)
        return;
    const QDateTime now = m_clock->now();
    if (now.toTimeZone(m_zone).date() != m_plannedFor) {
        planToday(true);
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
    // A room another way in lit stays theirs: lighting it would change
    // nothing and make it the mode's to darken at the end.
    if (lit && m_core.house().isLit(room) && !m_litByMode.contains(room))
        return;
    if (lit)
        m_litByMode.insert(room);
    else
        m_litByMode.remove(room);
    keepLit();
    m_core.obey({WayIn::Away, {}},
                LightCommand{lit ? CommandKind::RoomOn : CommandKind::RoomOff, room});
}

void AwayMode::houseChanged(RoomId room, bool lit)
{
    // Darkened by any way in, a room is no longer the mode's.
    if (!lit && m_litByMode.remove(room))
        keepLit();
}

void AwayMode::keepLit() const
{
    HouseStore *store = m_core.store();
    if (!store)
        return;
    QVector<RoomId> rooms;
    for (const RoomEntry &row : RoomTable)
        if (m_litByMode.contains(row.id))
            rooms << row.id;
    // Kept empty, never null: none lit.
    store->remember(LitKey, rooms.isEmpty() ? QStringLiteral("") : roomCodes(rooms));
}

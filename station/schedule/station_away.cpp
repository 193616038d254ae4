#include "station/schedule/station_away.h"

#include "station/core/station_core.h"
#include "station/store/house_store.h"

#include <QStringList>

namespace {

// "off", or the rooms' codes while on.
const QString StateKey = QStringLiteral("away");
// The rooms last chosen, kept while off too.
const QString RoomsKey = QStringLiteral("away rooms");
const QString Off = QStringLiteral("off");

} // namespace

std::optional<QVector<RoomId>> roomsFromCodes(const QString &codes, QString &error)
{
    QVector<RoomId> rooms;
    for (const QString &code : codes.split(u',', Qt::SkipEmptyParts)) {
        const std::optional<RoomId> room = roomOfCode(code.trimmed());
        if (!room) {
            error = QObject::tr("«%1» no es el código de una habitación (%2)")
                        .arg(code.left(8), roomCodeList());
            return std::nullopt;
        }
        if (!rooms.contains(*room))
            rooms << *room;
    }
    if (rooms.isEmpty()) {
        error = QObject::tr("no se eligió ninguna habitación (códigos separados por comas, p. ej. "
                            "c1,s,co)");
        return std::nullopt;
    }
    return rooms;
}

QString roomCodes(const QVector<RoomId> &rooms)
{
    QStringList codes;
    for (RoomId room : rooms)
        codes << roomEntry(room).roomCode.toString();
    return codes.join(u',');
}

StationAway::StationAway(StationCore &core, HouseStore &store)
    : QObject(&core)
    , m_store(store)
    , m_mode(core)
{
    connect(&m_mode, &AwayMode::switched, this, &StationAway::switched);
}

StationAway *StationAway::open(StationCore &core, HouseStore &store)
{
    auto *away = new StationAway(core, store);
    QString unused;
    away->m_lastRooms = roomsFromCodes(store.remembered(RoomsKey).value_or(QString()), unused)
                            .value_or(QVector<RoomId>());
    const QString kept = store.remembered(StateKey).value_or(Off);
    if (kept != Off) {
        QString error;
        if (const auto rooms = roomsFromCodes(kept, error)) {
            core.log(tr("[Modo ausente: seguía activado al cerrar la estación]"));
            away->m_mode.resume(*rooms);
        } else {
            core.reportProblem(
                tr("Modo ausente guardado ilegible (%1): queda desactivado").arg(error));
        }
    }
    return away;
}

StationAway *StationAway::of(StationCore &core)
{
    return core.findChild<StationAway *>(QString(), Qt::FindDirectChildrenOnly);
}

QVector<RoomId> StationAway::lastRooms() const
{
    if (!m_lastRooms.isEmpty())
        return m_lastRooms;
    QVector<RoomId> all;
    for (const RoomEntry &row : RoomTable)
        all << row.id;
    return all;
}

void StationAway::start(const QVector<RoomId> &rooms)
{
    m_mode.start(rooms);
    if (!m_mode.isOn())
        return;
    m_lastRooms = m_mode.rooms();
    m_store.remember(StateKey, roomCodes(m_lastRooms));
    m_store.remember(RoomsKey, roomCodes(m_lastRooms));
}

void StationAway::stop()
{
    m_mode.stop();
    m_store.remember(StateKey, Off);
}

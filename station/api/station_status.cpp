#include "station/api/station_status.h"

#include "station/core/connection_state.h"
#include "station/core/station_core.h"
#include "station/store/house_store.h"

#include <QCoreApplication>
#include <QJsonArray>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("status", text);
}

} // namespace

StationStatus::StationStatus(StationCore &core, const ConnectionState *broker)
    : QObject(&core)
    , m_core(core)
    , m_broker(broker)
{
    connect(&core.house(), &RoomsState::roomChanged, this,
            [this](RoomId room, bool) { m_changed[int(room)] = QDateTime::currentDateTimeUtc(); });
}

RoomLightsNow houseLights(const StationCore &core)
{
    RoomLightsNow lights{};
    for (RoomId room : core.house().litRooms())
        lights[int(room)] = true;
    return lights;
}

RoomLightsNow lightsAfter(RoomLightsNow lights, const LightCommand &command)
{
    switch (command.kind) {
    case CommandKind::RoomOn:
    case CommandKind::RoomOff:
        lights[int(command.room)] = command.kind == CommandKind::RoomOn;
        break;
    case CommandKind::AllOff:
        lights.fill(false);
        break;
    case CommandKind::Unrecognized:
        break;
    }
    return lights;
}

QJsonObject StationStatus::houseJson(const RoomLightsNow &lights) const
{
    QJsonArray rooms;
    for (const RoomEntry &row : RoomTable) {
        const QDateTime changed = changedAt(row.id);
        rooms.append(
            QJsonObject{{QStringLiteral("code"), row.roomCode.toString()},
                        {QStringLiteral("name"), row.planCaption.toString()},
                        {QStringLiteral("lit"), lights[int(row.id)]},
                        {QStringLiteral("changed"),
                         changed.isValid() ? QJsonValue(changed.toString(Qt::ISODateWithMs))
                                           : QJsonValue(QJsonValue::Null)}});
    }
    return {{QStringLiteral("rooms"), rooms}};
}

StationHealth StationStatus::health() const
{
    StationHealth health;
    health.serial = m_core.serialOpen();
    health.tcpClient = m_core.clientConnected();
    if (m_broker)
        health.mqtt = m_broker->isConnected();
    if (const HouseStore *store = m_core.store())
        health.store = store->isRecording();
    return health;
}

QJsonObject healthJson(const StationHealth &health)
{
    const auto maybe = [](const std::optional<bool> &value) {
        return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
    };
    return {
        {QStringLiteral("status"), health.ok() ? QStringLiteral("ok") : QStringLiteral("fallo")},
        {QStringLiteral("serial"), health.serial},
        {QStringLiteral("tcp_client"), health.tcpClient},
        {QStringLiteral("mqtt"), maybe(health.mqtt)},
        {QStringLiteral("store"), maybe(health.store)}};
}

QString serialClosedMessage(const StationCore &core)
{
    return tr("El puerto serie %1 no está abierto: no se envía nada; compruebe el cable "
              "(la estación lo busca cada segundo)")
        .arg(core.serialDevice());
}

QString houseText(const QJsonObject &house)
{
    QString text;
    for (const QJsonValue &room : house.value(QStringLiteral("rooms")).toArray()) {
        const QJsonObject row = room.toObject();
        text += QStringLiteral("%1 %2 %3\n")
                    .arg(row.value(QStringLiteral("code")).toString(), -3)
                    .arg(row.value(QStringLiteral("name")).toString(), -9)
                    .arg(row.value(QStringLiteral("lit")).toBool() ? tr("encendida")
                                                                   : tr("apagada"));
    }
    return text;
}

QString healthText(const QJsonObject &health)
{
    const auto state = [&](const QString &key, const QString &yes, const QString &no) {
        const QJsonValue value = health.value(key);
        return value.isNull() ? tr("ninguno") : value.toBool() ? yes : no;
    };
    return tr("Puerto serie: %1\nCliente TCP: %2\nMQTT: %3\nMemoria de la casa: %4\n")
        .arg(state(QStringLiteral("serial"), tr("abierto"), tr("cerrado")),
             state(QStringLiteral("tcp_client"), tr("conectado"), tr("esperando")),
             state(QStringLiteral("mqtt"), tr("conectado"), tr("desconectado")),
             state(QStringLiteral("store"), tr("guarda"), tr("no guarda")));
}

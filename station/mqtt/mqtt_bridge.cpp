#include "station/mqtt/mqtt_bridge.h"

#include "station/core/away_switch.h"
#include "station/core/station_core.h"
#include "station/mqtt/mqtt_client.h"
#include "station/mqtt/mqtt_topics.h"
#include "station/store/house_store.h"

namespace {

// Topics whose refusals are counted one by one in a window; past them,
// one count for the rest.
constexpr int MaxRefusedTopics = 100;

// What the store remembers of the last announce.
const QString RememberedTopic = QStringLiteral("mqtt/topic");
const QString RememberedPrefix = QStringLiteral("mqtt/discovery_prefix");

QString birthTopic(const QString &prefix)
{
    return prefix + QStringLiteral("/status");
}

} // namespace

MqttBridge *MqttBridge::open(StationCore &core, const MqttSettings &settings, AwaySwitch *away)
{
    if (!settings.enabled())
        return nullptr;
    // The same at every start: a new station takes over the session of one
    // that hung or lost its power, whose will then cannot come later. A
    // second station that would speak for the same house is not opened at
    // all (see openWaysIn).
    auto *client = new MqttClient(settings, MqttTopics::clientId(settings.topic),
                                  MqttTopics::statusTopic(settings.topic), MqttTopics::Offline);
    return new MqttBridge(core, settings, client, away);
}

MqttBridge::MqttBridge(StationCore &core, const MqttSettings &settings, MqttLink *link,
                       AwaySwitch *away)
    : QObject(&core)
    , m_core(core)
    , m_topic(settings.topic)
    , m_discoveryPrefix(settings.discoveryPrefix)
    , m_deviceName(settings.deviceName)
    , m_link(link)
    , m_away(away)
{
    m_refusalWindow.setSingleShot(true);
    m_refusalWindow.setInterval(RefusalWindowMs);
    connect(&m_refusalWindow, &QTimer::timeout, this, &MqttBridge::reportRefusals);
    m_link->setParent(this);
    connect(m_link, &MqttLink::problem, &core, &StationCore::reportProblem);
    connect(m_link, &MqttLink::noted, &core, &StationCore::log);
    connect(m_link, &MqttLink::connected, this, &MqttBridge::onConnected);
    connect(m_link, &MqttLink::disconnected, this, [this] {
        m_answerOffline.stop();
        emit connectedChanged(false);
    });
    m_answerOffline.setSingleShot(true);
    m_answerOffline.setInterval(AnswerOfflineMs);
    connect(&m_answerOffline, &QTimer::timeout, this, [this] {
        if (!m_link->isConnected())
            return;
        m_core.log(tr("[MQTT: «offline» en %1 mientras la estación está conectada (el aviso de "
                      "una conexión anterior): se dice «online» de nuevo]")
                       .arg(MqttTopics::statusTopic(m_topic)));
        m_link->publish(MqttTopics::statusTopic(m_topic), MqttTopics::Online, true);
    });
    connect(m_link, &MqttLink::messageReceived, this, &MqttBridge::onMessage);
    connect(&core.house(), &RoomsState::roomChanged, this, &MqttBridge::publishState);
    if (m_away)
        connect(m_away, &AwaySwitch::switched, this, &MqttBridge::publishAway);
    connect(&core, &StationCore::serialChanged, this, &MqttBridge::publishSerial);
}

MqttBridge::~MqttBridge()
{
    m_link->disconnect(this);
    delete m_link;
}

void MqttBridge::start()
{
    m_link->start();
}

bool MqttBridge::isConnected() const
{
    return m_link->isConnected();
}

void MqttBridge::onConnected()
{
    for (const QString &filter : {MqttTopics::setFilter(m_topic), MqttTopics::commandTopic(m_topic),
                                  birthTopic(m_discoveryPrefix), MqttTopics::statusTopic(m_topic)})
        m_link->subscribe(filter);
    if (!m_earlierCleared) {
        m_earlierCleared = true;
        clearEarlierAnnouncement();
    }
    announce();
    emit connectedChanged(true);
}

void MqttBridge::clearEarlierAnnouncement()
{
    HouseStore *store = m_core.store();
    if (!store || !store->isRecording()) {
        m_core.log(tr("[MQTT: sin almacén de la casa que grabe, no se recuerda el tema anunciado; "
                      "si cambió, las configuraciones del anterior siguen en el broker]"));
        return;
    }
    const std::optional<QString> topic = store->remembered(RememberedTopic);
    const std::optional<QString> prefix = store->remembered(RememberedPrefix);
    if (!topic || !prefix) {
        // Nothing remembered: a first start, or one after an upgrade from
        // the ids without the hash, whose configs would otherwise stay.
        clearRetained(MqttTopics::slugOnlyConfigTopics(m_discoveryPrefix, m_topic));
    } else if (*topic != m_topic || *prefix != m_discoveryPrefix) {
        m_core.log(
            tr("[MQTT: el tema anunciado pasa de «%1» (prefijo «%2») a «%3» (prefijo «%4»): "
               "se borran del broker las configuraciones retenidas del anterior%5]")
                .arg(*topic, *prefix, m_topic, m_discoveryPrefix,
                     *topic != m_topic ? tr(", sus estados y su disponibilidad") : QString()));
        clearRetained(MqttTopics::configTopics(*prefix, *topic));
        if (*topic != m_topic) {
            QStringList states;
            for (const RoomEntry &row : RoomTable)
                states << MqttTopics::stateTopic(*topic, row.id);
            clearRetained(states << MqttTopics::awayStateTopic(*topic)
                                 << MqttTopics::serialTopic(*topic)
                                 << MqttTopics::statusTopic(*topic));
        }
    }
    store->remember(RememberedTopic, m_topic);
    store->remember(RememberedPrefix, m_discoveryPrefix);
}

void MqttBridge::clearRetained(const QStringList &topics)
{
    for (const QString &topic : topics)
        m_link->publish(topic, {}, true);
}

void MqttBridge::announce()
{
    // Home Assistant's configs on every connect, then the house as it is,
    // then online: states may have changed while the broker was away.
    const QString &base = m_topic;
    const QString &prefix = m_discoveryPrefix;
    for (const RoomEntry &row : RoomTable)
        m_link->publish(MqttTopics::lightConfigTopic(prefix, base, row.id),
                        MqttTopics::lightConfig(base, m_deviceName, row.id), true);
    m_link->publish(MqttTopics::buttonConfigTopic(prefix, base),
                    MqttTopics::buttonConfig(base, m_deviceName), true);
    if (m_away)
        m_link->publish(MqttTopics::awaySwitchConfigTopic(prefix, base),
                        MqttTopics::awaySwitchConfig(base, m_deviceName), true);
    for (const RoomEntry &row : RoomTable)
        m_link->publish(MqttTopics::stateTopic(base, row.id),
                        MqttTopics::statePayload(m_core.house().isLit(row.id)), true);
    if (m_away)
        m_link->publish(MqttTopics::awayStateTopic(base), MqttTopics::statePayload(m_away->isOn()),
                        true);
    publishSerial(m_core.serialOpen());
    // A station with no away mode (no store that records) clears the switch
    // an earlier run may have left, rather than leave one that refuses all.
    if (!m_away)
        clearRetained({MqttTopics::awaySwitchConfigTopic(prefix, base)});
    m_link->publish(MqttTopics::statusTopic(base), MqttTopics::Online, true);
}

void MqttBridge::publishSerial(bool open)
{
    if (m_link->isConnected())
        m_link->publish(MqttTopics::serialTopic(m_topic),
                        open ? QByteArray(MqttTopics::Online) : QByteArray(MqttTopics::Offline),
                        true);
}

void MqttBridge::publishState(RoomId room, bool lit)
{
    if (m_link->isConnected())
        m_link->publish(MqttTopics::stateTopic(m_topic, room), MqttTopics::statePayload(lit), true);
}

void MqttBridge::publishAway(bool on)
{
    if (m_link->isConnected())
        m_link->publish(MqttTopics::awayStateTopic(m_topic), MqttTopics::statePayload(on), true);
}

void MqttBridge::switchAway(const QString &topic, const QByteArray &payload)
{
    if (!m_away) {
        refuse(topic, payload,
               tr("[Se descarta un mensaje MQTT en %1: esta estación no tiene modo ausente (le "
                  "falta un almacén de la casa que grabe)]")
                   .arg(topic));
    } else if (payload == MqttTopics::statePayload(true)) {
        m_away->start(m_away->lastRooms()); // the rooms last chosen, or all
    } else if (payload == MqttTopics::statePayload(false)) {
        m_away->stop();
    } else {
        refuse(topic, payload,
               tr("[Se descarta un mensaje MQTT en %1: «%2» no es ON ni OFF; los siguientes en "
                  "ese tema se cuentan y se anotan una vez por minuto]")
                   .arg(topic, MqttTopics::payloadForLog(payload)));
    }
}

void MqttBridge::onMessage(const QString &topic, const QByteArray &payload, bool retained)
{
    if (topic == birthTopic(m_discoveryPrefix)) {
        // Home Assistant's birth message: it has (re)started and wants the
        // configs and states again. A retained one is an old birth, and
        // every connect announces anyway.
        if (payload == MqttTopics::Online && !retained) {
            m_core.log(
                tr("[Home Assistant ha vuelto (%1): se anuncia de nuevo la casa]").arg(topic));
            announce();
        }
        return;
    }
    if (topic == MqttTopics::statusTopic(m_topic)) {
        // Offline said while the station is connected: the will of an
        // earlier connection of its own (a station that hung or lost its
        // power, whose session this one took over) that a broker published
        // after this one's online; or this connection's own will, from a
        // broker that is shutting down and is about to close it. Answered
        // once the connection has outlived the moment. A retained offline
        // is the one from before this connection's online.
        if (payload == MqttTopics::Offline && !retained)
            m_answerOffline.start();
        return;
    }
    if (retained) {
        // Kept by the broker from before the station subscribed: an old
        // command, not one given now.
        refuse(topic, payload,
               tr("[Se descarta una orden MQTT retenida en %1: «%2»]")
                   .arg(topic, MqttTopics::payloadForLog(payload)));
        return;
    }
    if (topic == MqttTopics::awaySetTopic(m_topic)) {
        switchAway(topic, payload);
        return;
    }
    const std::optional<QString> command = MqttTopics::commandFor(m_topic, topic, payload);
    if (!command) {
        refuse(topic, payload,
               tr("[Se descarta un mensaje MQTT en %1: «%2» no es una orden válida; los "
                  "siguientes en ese tema se cuentan y se anotan una vez por minuto]")
                   .arg(topic, MqttTopics::payloadForLog(payload)));
        return;
    }
    m_core.obey({WayIn::Mqtt, {}}, ParseLightCommand(*command));
}

void MqttBridge::refuse(const QString &topic, const QByteArray &payload, const QString &firstLine)
{
    if (!m_refusalWindow.isActive())
        m_refusalWindow.start();
    const auto known = m_refusals.find(topic);
    if (known != m_refusals.end()) {
        ++known->count;
        known->lastPayload = payload;
        return;
    }
    if (m_refusals.size() >= MaxRefusedTopics) {
        ++m_otherRefusals;
        return;
    }
    m_refusals.insert(topic, {1, payload});
    m_core.log(firstLine);
}

void MqttBridge::reportRefusals()
{
    for (auto it = m_refusals.cbegin(); it != m_refusals.cend(); ++it)
        if (it->count > 1)
            m_core.log(tr("[MQTT: %1 mensajes rechazados en %2 en el último minuto; el último: "
                          "«%3»]")
                           .arg(it->count)
                           .arg(it.key(), MqttTopics::payloadForLog(it->lastPayload)));
    if (m_otherRefusals > 0)
        m_core.log(tr("[MQTT: %1 mensajes rechazados en otros temas en el último minuto]")
                       .arg(m_otherRefusals));
    // The next refusal on any topic is said at once again.
    m_refusals.clear();
    m_otherRefusals = 0;
}

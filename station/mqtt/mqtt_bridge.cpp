#include "station/mqtt/mqtt_bridge.h"

#include "station/core/station_core.h"
#include "station/mqtt/mqtt_client.h"
#include "station/mqtt/mqtt_topics.h"

#include <QCoreApplication>

namespace {

// Each topic's bad payloads are told once; past this many topics, none.
constexpr int MaxDroppedTopics = 100;

} // namespace

MqttBridge *MqttBridge::open(StationCore &core, const MqttSettings &settings)
{
    if (!settings.enabled())
        return nullptr;
    // Unique per process: two stations on one broker must not push each
    // other off in turns.
    const QByteArray clientId = QStringLiteral("lumstation-%1-%2")
                                    .arg(MqttTopics::deviceId(settings.topic))
                                    .arg(QCoreApplication::applicationPid())
                                    .left(200)
                                    .toUtf8();
    auto *client = new MqttClient(settings, clientId, MqttTopics::statusTopic(settings.topic),
                                  MqttTopics::Offline);
    auto *bridge = new MqttBridge(core, settings, client);
    client->start();
    return bridge;
}

MqttBridge::MqttBridge(StationCore &core, const MqttSettings &settings, MqttLink *link)
    : QObject(&core)
    , m_core(core)
    , m_topic(settings.topic)
    , m_discoveryPrefix(settings.discoveryPrefix)
    , m_link(link)
{
    m_link->setParent(this);
    connect(m_link, &MqttLink::problem, &core, &StationCore::reportProblem);
    connect(m_link, &MqttLink::noted, &core, &StationCore::log);
    connect(m_link, &MqttLink::connected, this, &MqttBridge::onConnected);
    connect(m_link, &MqttLink::disconnected, this, [this] { emit connectedChanged(false); });
    connect(m_link, &MqttLink::messageReceived, this, &MqttBridge::onMessage);
    connect(&core.house(), &RoomsState::roomChanged, this, &MqttBridge::publishState);
}

MqttBridge::~MqttBridge()
{
    m_link->disconnect(this);
    delete m_link;
}

bool MqttBridge::isConnected() const
{
    return m_link->isConnected();
}

void MqttBridge::onConnected()
{
    for (const QString &filter :
         {MqttTopics::setFilter(m_topic), MqttTopics::commandTopic(m_topic)})
        m_link->subscribe(filter);
    announce();
    emit connectedChanged(true);
}

void MqttBridge::announce()
{
    // Home Assistant's configs on every connect, then the house as it is,
    // then online: states may have changed while the broker was away.
    const QString &base = m_topic;
    const QString &prefix = m_discoveryPrefix;
    for (const RoomEntry &row : RoomTable)
        m_link->publish(MqttTopics::lightConfigTopic(prefix, base, row.id),
                        MqttTopics::lightConfig(base, row.id), true);
    m_link->publish(MqttTopics::buttonConfigTopic(prefix, base), MqttTopics::buttonConfig(base),
                    true);
    for (const RoomEntry &row : RoomTable)
        m_link->publish(MqttTopics::stateTopic(base, row.id),
                        MqttTopics::statePayload(m_core.house().isLit(row.id)), true);
    m_link->publish(MqttTopics::statusTopic(base), MqttTopics::Online, true);
}

void MqttBridge::publishState(RoomId room, bool lit)
{
    if (m_link->isConnected())
        m_link->publish(MqttTopics::stateTopic(m_topic, room), MqttTopics::statePayload(lit), true);
}

void MqttBridge::onMessage(const QString &topic, const QByteArray &payload, bool retained)
{
    if (retained) {
        // Kept by the broker from before the station subscribed: an old
        // command, not one given now.
        dropOnce(topic,
                 tr("[Se descarta una orden MQTT retenida en %1: «%2»]")
                     .arg(topic, MqttTopics::payloadForLog(payload)));
        return;
    }
    const std::optional<QString> command = MqttTopics::commandFor(m_topic, topic, payload);
    if (!command) {
        dropOnce(topic,
                 tr("[Se descarta un mensaje MQTT en %1: «%2» no es una orden válida; "
                    "no se anotarán más de ese tema]")
                     .arg(topic, MqttTopics::payloadForLog(payload)));
        return;
    }
    m_core.obey(QStringLiteral("mqtt"), ParseLightCommand(*command));
}

void MqttBridge::dropOnce(const QString &topic, const QString &message)
{
    if (m_droppedTopics.contains(topic) || m_droppedTopics.size() >= MaxDroppedTopics)
        return;
    m_droppedTopics.insert(topic);
    m_core.log(message);
}

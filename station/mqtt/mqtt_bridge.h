// The house on an MQTT broker: the station publishes each room's state as
// the serial line last set it, obeys ON/OFF on each room's set topic and
// light commands on the command topic (through the core, as every way in
// does), and announces itself to Home Assistant. See mqtt_topics.h for the
// topics, and mqtt_client.h for the connection to the broker.
#pragma once

#include "shared/core/rooms.h"
#include "station/mqtt/mqtt_settings.h"

#include <QObject>
#include <QSet>

class MqttLink;
class StationCore;

class MqttBridge : public QObject
{
    Q_OBJECT

public:
    // The bridge that the settings turn on, on a connection to their broker
    // that it starts, as a child of the core; nullptr while host is empty.
    static MqttBridge *open(StationCore &core, const MqttSettings &settings);

    // The bridge over link, which it takes: the link's faults go to the
    // core's log, the messages it brings to the core's commands.
    MqttBridge(StationCore &core, const MqttSettings &settings, MqttLink *link);
    // The link goes first: its clean end says "offline" while the bridge
    // is still whole.
    ~MqttBridge() override;

    bool isConnected() const;

signals:
    void connectedChanged(bool connected);

private:
    void onConnected();
    void onMessage(const QString &topic, const QByteArray &payload, bool retained);
    void announce();
    void publishState(RoomId room, bool lit);
    void dropOnce(const QString &topic, const QString &message);

    StationCore &m_core;
    const QString m_topic; // the house's topics are under it
    const QString m_discoveryPrefix;
    MqttLink *m_link;
    QSet<QString> m_droppedTopics;
};

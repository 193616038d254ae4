// The house on an MQTT broker: the station publishes each room's state as
// the serial line last set it, obeys ON/OFF on each room's set topic and
// light commands on the command topic (through the core, as every way in
// does), and announces itself to Home Assistant: at every connect and again
// when Home Assistant says it is back (online on <prefix>/status). See
// mqtt_topics.h for the topics, and mqtt_client.h for the connection.
//
// The topic and prefix last announced are remembered in the house's store;
// when they change, what the old ones left retained on the broker (the
// twelve configs, and the states and status of an old topic) is cleared
// with empty retained messages before the new announce, so that Home
// Assistant keeps no entity that nothing answers for.
//
// The serial line's state goes to <base>/serial (retained, online or
// offline, at every connect and when the line is lost or back): the lights
// and the general off are unavailable in Home Assistant while it is down.
// The station listens to its own status too: an offline said by someone
// else while it is connected (the will of a session it took over) is
// answered with online, once the connection has outlived it by
// AnswerOfflineMs (a broker shutting down publishes the station's own will
// just before it closes the connection).
//
// Bad messages are reported at a bounded rate: the first on a topic at
// once, then how many came on it, once a minute.
#pragma once

#include "shared/core/rooms.h"
#include "station/core/connection_state.h"
#include "station/mqtt/mqtt_settings.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTimer>

class AwaySwitch;
class MqttLink;
class StationCore;

class MqttBridge : public QObject, public ConnectionState
{
    Q_OBJECT

public:
    // The bridge that the settings turn on, on a connection to their broker,
    // as a child of the core; nullptr while host is empty. The connection
    // starts with start(), once the station has made its other parts.
    // away: the station's away mode, whose switch the bridge carries; none
    // when it has none.
    static MqttBridge *open(StationCore &core, const MqttSettings &settings, AwaySwitch *away);

    // The bridge over link, which it takes: the link's faults go to the
    // core's log, the messages it brings to the core's commands.
    MqttBridge(StationCore &core, const MqttSettings &settings, MqttLink *link,
               AwaySwitch *away = nullptr);
    // The link goes first: its clean end says "offline" while the bridge
    // is still whole.
    ~MqttBridge() override;

    // Starts the link's connection to the broker.
    void start();
    bool isConnected() const override;

    // How long refusals on a topic are counted before they are reported.
    static constexpr int RefusalWindowMs = 60000;
    // Tests shorten it.
    void setRefusalWindowMs(int ms) { m_refusalWindow.setInterval(ms); }
    // How long a connection must outlive an offline on its own status
    // before the bridge answers it with online.
    static constexpr int AnswerOfflineMs = 500;

signals:
    void connectedChanged(bool connected);

private:
    void onConnected();
    void onMessage(const QString &topic, const QByteArray &payload, bool retained);
    void announce();
    // Clears what an earlier topic or prefix left on the broker; once per
    // run, at the first connect.
    void clearEarlierAnnouncement();
    void clearRetained(const QStringList &topics);
    void publishState(RoomId room, bool lit);
    void publishAway(bool on);
    // Whether the serial line to the house is open: the lights' second
    // availability.
    void publishSerial(bool open);
    void switchAway(const QString &topic, const QByteArray &payload);
    void refuse(const QString &topic, const QByteArray &payload, const QString &firstLine);
    void reportRefusals();

    struct Refusals
    {
        int count = 0; // in this window, the first (logged at once) included
        QByteArray lastPayload;
    };

    StationCore &m_core;
    const QString m_topic; // the house's topics are under it
    const QString m_discoveryPrefix;
    const QString m_deviceName;
    MqttLink *m_link;
    QPointer<AwaySwitch> m_away; // the station's, when it has one
    bool m_earlierCleared = false;
    QHash<QString, Refusals> m_refusals; // of the current window
    int m_otherRefusals = 0;             // on topics past the bound
    QTimer m_refusalWindow;
    QTimer m_answerOffline; // an offline from elsewhere, answered unless the connection goes
};

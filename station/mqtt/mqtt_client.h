// A connection to an MQTT broker through libmosquitto, driven from Qt's
// event loop: its socket is watched by socket notifiers and its keep-alive
// runs on a timer; no extra thread, and no call that waits on the network.
// The connect itself does not wait (mosquitto_connect_async with the socket
// watched until it is writable); a host name is looked up by QHostInfo
// first, off the event loop.
//
// A lost broker is tried again every second for its first FastRetries
// tries (a broker restarted is back within a second of listening again),
// then at delays that double up to LastRetryMs while it stays away. The
// pace starts afresh once a connection has stayed up for StableMs; one
// that the broker drops sooner goes on at the doubling delays, so a
// broker that welcomes and drops the station at once is not hammered.
// The loss and the return are each said once. Messages that come while
// disconnected are not the client's to keep: the broker drops them (clean
// session).
//
// What a broker can make the station hold is bounded: libmosquitto takes a
// packet of any declared size (up to 256 MiB) and keeps what arrives of it
// until it is whole, so the client counts the bytes the connection has
// received (TCP_INFO) since the library last finished a packet, and ends
// the connection past MaxUnfinishedBytes; the station's own packets are a
// few hundred bytes.
#pragma once

#include "station/mqtt/mqtt_link.h"
#include "station/mqtt/mqtt_settings.h"

#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <memory>

class QHostInfo;
struct mosquitto;
struct mosquitto_message;

class MqttClient : public MqttLink
{
    Q_OBJECT

public:
    // Connects to the broker of settings as clientId, with the password
    // already read (handed to libmosquitto, not kept here). The broker
    // publishes willPayload on willTopic (retained) if the connection dies.
    MqttClient(const MqttSettings &settings, const QByteArray &clientId, const QString &willTopic,
               const QByteArray &willPayload, QObject *parent = nullptr);
    // A clean end: the will's payload published by the station itself and
    // a proper disconnect, waited for up to a second, so that the broker
    // does not publish the will. Nothing is signalled from here on.
    ~MqttClient() override;

    // The first attempt; the next ones come by themselves.
    void start() override;

    bool isConnected() const override { return m_state == State::Connected; }
    void publish(const QString &topic, const QByteArray &payload, bool retain) override;
    void subscribe(const QString &filter) override;

    // How long a connect may take, from the first packet to the broker's answer.
    static constexpr int ConnectTimeoutMs = 10000;
    static constexpr int FirstRetryMs = 1000;
    static constexpr int FastRetries = 10;
    static constexpr int LastRetryMs = 10000;
    static constexpr int StableMs = 5000;
    // The wait before the next try, after failures failed tries in a row.
    static constexpr int retryDelayMs(int failures)
    {
        if (failures < FastRetries)
            return FirstRetryMs;
        const int doublings = std::min(failures - FastRetries + 1, 8);
        return std::min(FirstRetryMs << doublings, LastRetryMs);
    }
    static constexpr qint64 MaxUnfinishedBytes = 64 * 1024;

private:
    enum class State { Idle, Resolving, Connecting, Connected, Waiting };
    // Kinds of trouble, each said once until the connection works again.
    enum class Trouble { None, NoBroker, Credentials, Refused, Tls, Oversize };

    void attempt();
    void onLookedUp(const QHostInfo &info);
    void connectTo(const QStringList &hosts);
    void watchSocket();
    void unwatchSocket();
    void onReadable();
    void onWritable();
    void onTick();
    // After each call into libmosquitto: a failure ends the connection,
    // waiting output is written or watched for.
    void afterLoop(int rc, int error);
    // The connection ends, or its attempt; the next is due after the
    // current delay, which then doubles. The trouble is said if it is new.
    void fail(int rc, int error);
    void fail(Trouble trouble, const QString &message);
    QString describeFailure(int rc, int error) const;
    QString describeTlsFailure() const;
    // Bytes the connection's socket has received so far; -1 when unknown.
    qint64 bytesReceived() const;
    // Ends the connection when a packet is still unfinished after
    // MaxUnfinishedBytes; true when it did.
    bool packetTooLarge();

    void onConnack(int rc);
    void onDisconnect(int rc);
    void onMessage(const mosquitto_message &message);

    const MqttSettings m_settings; // without the password
    const QString m_willTopic;
    const QByteArray m_willPayload;
    mosquitto *m_client = nullptr;
    QString m_setupProblem; // why there is no libmosquitto client, said at start()
    State m_state = State::Idle;
    Trouble m_said = Trouble::None;
    bool m_everConnected = false;
    bool m_closing = false;
    bool m_socketConnected = false; // the TCP connect is through (the socket was writable)
    int m_lookupId = -1;
    int m_failures = 0; // tries failed since a connection last stayed up
    std::unique_ptr<QSocketNotifier> m_reader;
    std::unique_ptr<QSocketNotifier> m_writer;
    QTimer m_tick;                  // keep-alive and the connect's deadline
    QTimer m_retry;                 // the next attempt
    QTimer m_stable;                // the connection has stayed up: the delay starts afresh
    qint64 m_bytesAtLastPacket = 0; // bytesReceived() when the library last finished a packet
    QElapsedTimer m_attemptClock;
    QString m_lastLibraryError; // what libmosquitto last said went wrong
    // OpenSSL's verdict on the broker's certificate when it did (0 is
    // X509_V_OK): the library may let the TLS session go before the
    // failure reaches the client.
    long m_lastVerifyResult = 0;
};

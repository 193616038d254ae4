// The MQTT tests' rig: Debian's own broker, /usr/sbin/mosquitto, started
// on loopback on a free port with a configuration of its own, and a probe,
// a libmosquitto client on its own thread that records every message, as
// Home Assistant or mosquitto_sub would see them.
#pragma once

#include "tests/support/free_port.h"

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <mutex>
#include <optional>

struct mosquitto;

// A tool the tests need: missing, a test may skip on a person's machine,
// never under CI.
#define LUM_REQUIRE_TOOL(path)                                                                     \
    do {                                                                                           \
        if (!QFileInfo::exists(QStringLiteral(path))) {                                            \
            if (qgetenv("CI") == "true")                                                           \
                QFAIL(path " is missing (scripts/setup.sh installs it)");                          \
            QSKIP(path " is missing (scripts/setup.sh installs it)");                              \
        }                                                                                          \
    } while (false)

inline constexpr char MosquittoBroker_Program[] = "/usr/sbin/mosquitto";

class MosquittoBroker
{
public:
    MosquittoBroker();
    ~MosquittoBroker();
    MosquittoBroker(const MosquittoBroker &) = delete;
    MosquittoBroker &operator=(const MosquittoBroker &) = delete;

    // Listens on 127.0.0.1: a free port the first time, the same port when
    // started again. listenerLines go under the listener (cafile ...),
    // globalLines before it (password_file ...). True once it accepts
    // connections (within 5 s).
    bool start(const QStringList &listenerLines = {}, const QStringList &globalLines = {});
    // Ends it (SIGTERM, then SIGKILL after 3 s) and waits.
    void stop();
    bool running() const { return m_process.state() == QProcess::Running; }
    quint16 port() const { return m_port; }
    // Everything it logged so far.
    QString log();
    // A file in the broker's own folder.
    QString filePath(const QString &name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    QStringList m_listenerLines;
    QStringList m_globalLines;
    QByteArray m_log;
};

struct MqttMessage
{
    QString topic;
    QByteArray payload;
    bool retained = false;
};

class MqttProbe
{
public:
    MqttProbe();
    ~MqttProbe();
    MqttProbe(const MqttProbe &) = delete;
    MqttProbe &operator=(const MqttProbe &) = delete;

    // Connects (the broker's answer within 5 s) and starts its thread.
    bool connectTo(quint16 port, const QByteArray &user = {}, const QByteArray &password = {});
    // Subscribed once the broker confirms (within 5 s).
    bool subscribe(const QString &filter);
    bool publish(const QString &topic, const QByteArray &payload, bool retain = false);
    void disconnect();

    QList<MqttMessage> messages() const;
    // The last payload seen on the topic, if any.
    std::optional<QByteArray> last(const QString &topic) const;
    void clear();

private:
    mosquitto *m_client = nullptr;
    bool m_looping = false;
    mutable std::mutex m_mutex;
    QList<MqttMessage> m_messages;
    std::atomic<int> m_connack{-1};
    std::atomic<int> m_subscribed{0};
};

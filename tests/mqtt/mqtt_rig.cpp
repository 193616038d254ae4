#include "tests/mqtt/mqtt_rig.h"
#include "tests/support/free_port.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <mosquitto.h>
#include <mqtt_protocol.h>

MosquittoBroker::MosquittoBroker()
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

MosquittoBroker::~MosquittoBroker()
{
    stop();
}

bool MosquittoBroker::start(const QStringList &listenerLines, const QStringList &globalLines)
{
    stop();
    if (!listenerLines.isEmpty() || !globalLines.isEmpty() || m_port == 0) {
        m_listenerLines = listenerLines;
        m_globalLines = globalLines;
    }
    if (m_port == 0)
        m_port = freeTcpPort(QHostAddress::LocalHost);
    QFile conf(m_dir.filePath(QStringLiteral("mosquitto.conf")));
    if (!conf.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // As root, mosquitto would otherwise become the user mosquitto, who
    // cannot read the files in this test's private folder.
    QStringList lines{QStringLiteral("persistence false"), QStringLiteral("log_dest stderr"),
                      QStringLiteral("log_type error"),    QStringLiteral("log_type warning"),
                      QStringLiteral("log_type notice"),   QStringLiteral("log_type information"),
                      QStringLiteral("user root")};
    lines << m_globalLines;
    if (!m_globalLines.join(QLatin1Char('\n')).contains(QLatin1String("allow_anonymous")))
        lines << QStringLiteral("allow_anonymous true");
    lines << QStringLiteral("listener %1 127.0.0.1").arg(m_port) << m_listenerLines;
    conf.write(lines.join(QLatin1Char('\n')).toUtf8() + '\n');
    conf.close();

    m_process.start(QString::fromLatin1(MosquittoBroker_Program),
                    {QStringLiteral("-c"), conf.fileName()});
    if (!m_process.waitForStarted(5000))
        return false;
    const QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired() && running()) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_port);
        if (socket.waitForConnected(200))
            return true;
        QTest::qWait(50);
    }
    return false;
}

void MosquittoBroker::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(3000)) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
    m_log += m_process.readAll();
}

QString MosquittoBroker::log()
{
    m_log += m_process.readAll();
    return QString::fromUtf8(m_log);
}

MqttProbe::MqttProbe()
{
    mosquitto_lib_init();
    m_client = mosquitto_new(nullptr, true, this);
    mosquitto_connect_callback_set(m_client, [](mosquitto *, void *self, int rc) {
        static_cast<MqttProbe *>(self)->m_connack = rc;
    });
    mosquitto_subscribe_callback_set(m_client, [](mosquitto *, void *self, int, int, const int *) {
        ++static_cast<MqttProbe *>(self)->m_subscribed;
    });
    mosquitto_message_callback_set(
        m_client, [](mosquitto *, void *self, const mosquitto_message *message) {
            auto *probe = static_cast<MqttProbe *>(self);
            const std::lock_guard lock(probe->m_mutex);
            probe->m_messages.append(
                {QString::fromUtf8(message->topic),
                 QByteArray(static_cast<const char *>(message->payload), message->payloadlen),
                 message->retain});
        });
}

MqttProbe::~MqttProbe()
{
    disconnect();
    mosquitto_destroy(m_client);
}

bool MqttProbe::connectTo(quint16 port, const QByteArray &user, const QByteArray &password)
{
    if (!user.isEmpty())
        mosquitto_username_pw_set(m_client, user.constData(), password.constData());
    m_connack = -1;
    if (mosquitto_connect(m_client, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS)
        return false;
    if (mosquitto_loop_start(m_client) != MOSQ_ERR_SUCCESS)
        return false;
    m_looping = true;
    return QTest::qWaitFor([this] { return m_connack >= 0; }, 5000)
        && m_connack == CONNACK_ACCEPTED;
}

bool MqttProbe::subscribe(const QString &filter)
{
    const int before = m_subscribed;
    return mosquitto_subscribe(m_client, nullptr, filter.toUtf8().constData(), 1)
        == MOSQ_ERR_SUCCESS
        && QTest::qWaitFor([&] { return m_subscribed > before; }, 5000);
}

bool MqttProbe::publish(const QString &topic, const QByteArray &payload, bool retain)
{
    return mosquitto_publish(m_client, nullptr, topic.toUtf8().constData(), int(payload.size()),
                             payload.constData(), 1, retain)
        == MOSQ_ERR_SUCCESS;
}

void MqttProbe::disconnect()
{
    if (!m_looping)
        return;
    mosquitto_disconnect(m_client);
    mosquitto_loop_stop(m_client, false);
    m_looping = false;
}

QList<MqttMessage> MqttProbe::messages() const
{
    const std::lock_guard lock(m_mutex);
    return m_messages;
}

std::optional<QByteArray> MqttProbe::last(const QString &topic) const
{
    const std::lock_guard lock(m_mutex);
    for (auto it = m_messages.crbegin(); it != m_messages.crend(); ++it)
        if (it->topic == topic)
            return it->payload;
    return std::nullopt;
}

void MqttProbe::clear()
{
    const std::lock_guard lock(m_mutex);
    m_messages.clear();
}

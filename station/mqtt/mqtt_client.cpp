#include "station/mqtt/mqtt_client.h"

#include <QFile>
#include <QHostAddress>
#include <QHostInfo>

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <cerrno>
#include <cstring>

#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace {

constexpr int KeepAliveSeconds = 30;
constexpr int TickMs = 1000;

// Once per process, before the first client.
void initLibrary()
{
    static const bool ready = [] {
        mosquitto_lib_init();
        return true;
    }();
    Q_UNUSED(ready);
}

// The copy kept here: the library holds its own of the password.
MqttSettings withoutPassword(MqttSettings settings)
{
    settings.password.clear();
    return settings;
}

} // namespace

MqttClient::MqttClient(const MqttSettings &settings, const QByteArray &clientId,
                       const QString &willTopic, const QByteArray &willPayload, QObject *parent)
    : MqttLink(parent)
    , m_settings(withoutPassword(settings))
    , m_willTopic(willTopic)
    , m_willPayload(willPayload)
{
    initLibrary();
    // Clean session: the broker keeps nothing for the station while it is
    // away, so no stale command waits for its return. (mosquitto_new also
    // ignores SIGPIPE: a broker gone mid-write does not end the station.)
    m_client = mosquitto_new(clientId.constData(), true, this);
    if (!m_client) {
        m_setupProblem = tr("Sin MQTT: no se pudo preparar el cliente (%1)")
                             .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    mosquitto_connect_callback_set(m_client, [](mosquitto *, void *self, int rc) {
        static_cast<MqttClient *>(self)->onConnack(rc);
    });
    mosquitto_disconnect_callback_set(m_client, [](mosquitto *, void *self, int rc) {
        static_cast<MqttClient *>(self)->onDisconnect(rc);
    });
    mosquitto_message_callback_set(m_client,
                                   [](mosquitto *, void *self, const mosquitto_message *message) {
                                       static_cast<MqttClient *>(self)->onMessage(*message);
                                   });
    // Only the library's errors are kept, to say why TLS failed. It never
    // logs the password.
    mosquitto_log_callback_set(
        m_client, [](mosquitto *client, void *self, int level, const char *text) {
            auto *mqtt = static_cast<MqttClient *>(self);
            // "Client ... received PUBLISH (...)": the library finished a
            // packet, and let go of what it held for it.
            if (level == MOSQ_LOG_DEBUG && std::strstr(text, " received ")) {
                mqtt->m_bytesAtLastPacket = mqtt->bytesReceived();
                return;
            }
            if (level != MOSQ_LOG_ERR)
                return;
            mqtt->m_lastLibraryError = QString::fromUtf8(text);
            // Said while the failed handshake's session is still there.
            if (const auto *ssl = static_cast<const SSL *>(mosquitto_ssl_get(client));
                ssl && SSL_get_verify_result(ssl) != X509_V_OK)
                mqtt->m_lastVerifyResult = SSL_get_verify_result(ssl);
        });
    mosquitto_int_option(m_client, MOSQ_OPT_TCP_NODELAY, 1);

    const QByteArray will = willTopic.toUtf8();
    mosquitto_will_set(m_client, will.constData(), int(willPayload.size()), willPayload.constData(),
                       1, true);
    if (!settings.username.isEmpty())
        mosquitto_username_pw_set(m_client, settings.username.toUtf8().constData(),
                                  settings.password.constData());
    if (!settings.caFile.isEmpty()
        && mosquitto_tls_set(m_client, QFile::encodeName(settings.caFile).constData(), nullptr,
                             nullptr, nullptr, nullptr)
            != MOSQ_ERR_SUCCESS) {
        m_setupProblem
            = tr("Sin MQTT: no se pudo usar el certificado de ca_file «%1»").arg(settings.caFile);
        mosquitto_destroy(m_client);
        m_client = nullptr;
        return;
    }

    m_tick.setInterval(TickMs);
    connect(&m_tick, &QTimer::timeout, this, &MqttClient::onTick);
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &MqttClient::attempt);
    m_stable.setSingleShot(true);
    m_stable.setInterval(StableMs);
    connect(&m_stable, &QTimer::timeout, this, [this] { m_failures = 0; });
}

MqttClient::~MqttClient()
{
    // The owner is being taken apart: from here on, nothing is signalled,
    // and the notifiers go at once.
    m_closing = true;
    if (m_lookupId >= 0)
        QHostInfo::abortHostLookup(m_lookupId);
    if (!m_client)
        return;
    if (m_state == State::Connected) {
        // The will's words, then DISCONNECT, written before the socket
        // closes: the broker then drops the will instead of publishing it.
        publish(m_willTopic, m_willPayload, true);
        mosquitto_disconnect(m_client);
        QElapsedTimer clock;
        clock.start();
        while (m_state == State::Connected && mosquitto_socket(m_client) >= 0
               && clock.elapsed() < 1000) {
            pollfd watched{mosquitto_socket(m_client),
                           short(POLLIN | (mosquitto_want_write(m_client) ? POLLOUT : 0)), 0};
            if (::poll(&watched, 1, int(1000 - clock.elapsed())) <= 0)
                break;
            const int rc = (watched.revents & POLLOUT) ? mosquitto_loop_write(m_client, 1)
                                                       : mosquitto_loop_read(m_client, 1);
            if (rc != MOSQ_ERR_SUCCESS)
                break;
        }
    }
    unwatchSocket();
    mosquitto_destroy(m_client);
}

void MqttClient::start()
{
    if (!m_client) {
        emit problem(m_setupProblem);
        return;
    }
    if (m_state == State::Idle)
        attempt();
}

void MqttClient::attempt()
{
    m_state = State::Resolving;
    if (!QHostAddress(m_settings.host).isNull()) {
        connectTo({m_settings.host});
        return;
    }
    // The library would look the name up itself, waiting on the event
    // loop: QHostInfo does it elsewhere first.
    m_lookupId = QHostInfo::lookupHost(m_settings.host, this, &MqttClient::onLookedUp);
}

void MqttClient::onLookedUp(const QHostInfo &info)
{
    m_lookupId = -1;
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
        fail(Trouble::NoBroker,
             tr("No se puede conectar con el broker MQTT %1: no se encuentra el nombre «%2»; se "
                "intentará de nuevo")
                 .arg(m_settings.brokerName(), m_settings.host));
        return;
    }
    // Under TLS the certificate is checked against the name, so the library
    // gets the name (and finds it again at once, just looked up); otherwise
    // each address in turn.
    if (!m_settings.caFile.isEmpty()) {
        connectTo({m_settings.host});
        return;
    }
    QStringList addresses;
    for (const QHostAddress &address : info.addresses())
        addresses << address.toString();
    connectTo(addresses);
}

void MqttClient::connectTo(const QStringList &hosts)
{
    int rc = MOSQ_ERR_INVAL;
    int error = 0;
    m_lastLibraryError.clear();
    m_lastVerifyResult = X509_V_OK;
    for (const QString &host : hosts) {
        // A non-blocking connect: it returns at once, the socket then
        // becomes writable when the broker answers (or never, for a host
        // that drops the packets: the deadline in onTick covers that).
        errno = 0;
        rc = mosquitto_connect_async(m_client, host.toUtf8().constData(), m_settings.port,
                                     KeepAliveSeconds);
        error = errno;
        if (rc == MOSQ_ERR_SUCCESS) {
            m_state = State::Connecting;
            m_socketConnected = false;
            m_bytesAtLastPacket = 0;
            m_attemptClock.start();
            watchSocket();
            m_tick.start();
            afterLoop(MOSQ_ERR_SUCCESS, 0);
            return;
        }
    }
    fail(rc, error);
}

void MqttClient::watchSocket()
{
    unwatchSocket();
    const int socket = mosquitto_socket(m_client);
    // A small receive buffer: the library reads what is there at once, so
    // this bounds what one read can add to a packet that is too large.
    const int receiveBuffer = int(MaxUnfinishedBytes / 2); // the kernel doubles it
    ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    // The socket changes at each connect: new notifiers each time.
    m_reader = std::make_unique<QSocketNotifier>(socket, QSocketNotifier::Read);
    connect(m_reader.get(), &QSocketNotifier::activated, this, &MqttClient::onReadable);
    m_writer = std::make_unique<QSocketNotifier>(socket, QSocketNotifier::Write);
    m_writer->setEnabled(false);
    connect(m_writer.get(), &QSocketNotifier::activated, this, &MqttClient::onWritable);
}

void MqttClient::unwatchSocket()
{
    // Often called from inside a notifier's own signal: they go later.
    for (std::unique_ptr<QSocketNotifier> *notifier : {&m_reader, &m_writer}) {
        if (!*notifier)
            continue;
        (*notifier)->setEnabled(false);
        (*notifier)->disconnect(this);
        if (m_closing)
            notifier->reset();
        else
            notifier->release()->deleteLater();
    }
}

void MqttClient::onReadable()
{
    errno = 0;
    const int rc = mosquitto_loop_read(m_client, 1);
    const int error = errno;
    if (rc == MOSQ_ERR_SUCCESS && packetTooLarge())
        return;
    afterLoop(rc, error);
    // What was read is acknowledged now, after the command it held has gone
    // to the line and with the states it changed, if any. A broker that
    // leaves Nagle's algorithm on (Mosquitto does unless set_tcp_nodelay)
    // holds its next message until the last is acknowledged, and the kernel
    // delays that acknowledgement (25 to 40 ms) once the station has
    // answered recent messages with states and then stops, as when a
    // command changes nothing: commands 12 ms apart then stalled and came
    // together. The kernel leaves this mode by itself at each answer.
    if (const int socket = mosquitto_socket(m_client); m_state == State::Connected && socket >= 0) {
        const int now = 1;
        ::setsockopt(socket, IPPROTO_TCP, TCP_QUICKACK, &now, sizeof now);
    }
}

qint64 MqttClient::bytesReceived() const
{
    tcp_info info{};
    socklen_t length = sizeof info;
    const int socket = mosquitto_socket(m_client);
    if (socket < 0 || ::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0
        || length < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
        return -1;
    return qint64(info.tcpi_bytes_received);
}

bool MqttClient::packetTooLarge()
{
    const qint64 received = bytesReceived();
    if (received < 0 || received - m_bytesAtLastPacket <= MaxUnfinishedBytes)
        return false;
    fail(Trouble::Oversize,
         tr("El broker MQTT %1 envía un paquete de más de %2 KiB, que la estación no "
            "necesita: se corta la conexión; se intentará de nuevo")
             .arg(m_settings.brokerName())
             .arg(MaxUnfinishedBytes / 1024));
    // Closed now, not at the next attempt: a DISCONNECT written ends the
    // socket (the part gathered goes at the next connect).
    mosquitto_disconnect(m_client);
    mosquitto_loop_write(m_client, 1);
    return true;
}

void MqttClient::onWritable()
{
    m_socketConnected = true;
    errno = 0;
    const int rc = mosquitto_loop_write(m_client, 1);
    afterLoop(rc, errno);
}

void MqttClient::onTick()
{
    if (m_state == State::Connecting && m_attemptClock.elapsed() > ConnectTimeoutMs) {
        fail(MOSQ_ERR_ERRNO, ETIMEDOUT);
        return;
    }
    errno = 0;
    // The keep-alive starts with the broker's welcome.
    const int rc = m_state == State::Connected ? mosquitto_loop_misc(m_client) : MOSQ_ERR_SUCCESS;
    afterLoop(rc, errno);
}

void MqttClient::afterLoop(int rc, int error)
{
    // A callback inside the call may have ended the connection already.
    if (m_state != State::Connecting && m_state != State::Connected)
        return;
    if (rc != MOSQ_ERR_SUCCESS) {
        fail(rc, error);
        return;
    }
    // What was queued inside a callback (the states after a command, the
    // announcements after the broker's welcome) goes out now, and what the
    // socket cannot take yet when it can.
    const bool socketUp = m_state == State::Connected || m_socketConnected;
    if (socketUp && mosquitto_want_write(m_client)) {
        errno = 0;
        const int written = mosquitto_loop_write(m_client, 1);
        if (written != MOSQ_ERR_SUCCESS) {
            fail(written, errno);
            return;
        }
    }
    // Until the broker's welcome, the write notifier only waits for the TCP
    // connect: during a TLS handshake the library wants to write (its
    // CONNECT waits) while it waits to read, and an always writable socket
    // would wake the station for nothing, over and over. Reads and the
    // tick drive the handshake instead.
    if (m_writer)
        m_writer->setEnabled(mosquitto_want_write(m_client)
                             && (m_state == State::Connected || !m_socketConnected));
}

void MqttClient::fail(int rc, int error)
{
    fail(rc == MOSQ_ERR_TLS ? Trouble::Tls : Trouble::NoBroker, describeFailure(rc, error));
}

void MqttClient::fail(Trouble trouble, const QString &message)
{
    if (m_state == State::Waiting || m_closing)
        return;
    const bool wasConnected = m_state == State::Connected;
    // Welcomed and dropped before the connection stood: no fast tries for
    // such a broker, the pace goes on from where it doubles.
    if (wasConnected && m_stable.isActive())
        m_failures = std::max(m_failures, FastRetries);
    unwatchSocket();
    m_tick.stop();
    m_stable.stop();
    m_state = State::Waiting;
    if (wasConnected)
        emit disconnected();
    if (trouble != m_said) {
        m_said = trouble;
        emit problem(message);
    }
    m_retry.start(retryDelayMs(m_failures));
    m_failures = std::min(m_failures + 1, FastRetries + 8);
}

QString MqttClient::describeFailure(int rc, int error) const
{
    QString cause;
    switch (rc) {
    case MOSQ_ERR_TLS:
        return describeTlsFailure();
    case MOSQ_ERR_CONN_LOST:
        cause = tr("el broker cerró la conexión");
        break;
    case MOSQ_ERR_KEEPALIVE:
        cause = tr("el broker dejó de responder");
        break;
    case MOSQ_ERR_EAI:
        cause = tr("no se encuentra el nombre «%1»").arg(m_settings.host);
        break;
    case MOSQ_ERR_PROTOCOL:
    case MOSQ_ERR_MALFORMED_PACKET:
    case MOSQ_ERR_MALFORMED_UTF8:
        cause = tr("lo que responde no habla MQTT");
        break;
    case MOSQ_ERR_ERRNO:
        switch (error) {
        case 0:
            // The library refused what came (bytes that are no MQTT
            // packet) without a system error behind it.
            cause = tr("lo que responde no habla MQTT");
            break;
        case ECONNREFUSED:
            cause = tr("conexión rechazada");
            break;
        case ETIMEDOUT:
            cause = tr("no responde en %1 s").arg(ConnectTimeoutMs / 1000);
            break;
        case EHOSTUNREACH:
        case ENETUNREACH:
            cause = tr("no hay ruta hasta él");
            break;
        case ECONNRESET:
        case EPIPE:
            cause = tr("la conexión se cortó");
            break;
        default:
            cause = QString::fromLocal8Bit(std::strerror(error));
        }
        break;
    default:
        cause = QString::fromUtf8(mosquitto_strerror(rc));
    }
    const QString text = m_everConnected && m_said == Trouble::None
        ? tr("Se perdió la conexión con el broker MQTT %1: %2; se intentará de nuevo")
        : tr("No se puede conectar con el broker MQTT %1: %2; se intentará de nuevo");
    return text.arg(m_settings.brokerName(), cause);
}

QString MqttClient::describeTlsFailure() const
{
    // The library has just failed the handshake; its TLS session still
    // holds the verdict on the broker's certificate.
    const auto *ssl = static_cast<const SSL *>(mosquitto_ssl_get(m_client));
    long verdict = ssl ? SSL_get_verify_result(ssl) : X509_V_OK;
    if (verdict == X509_V_OK || verdict == X509_V_ERR_UNSPECIFIED)
        verdict = m_lastVerifyResult ? m_lastVerifyResult : verdict;
    QString cause;
    switch (verdict) {
    case X509_V_OK:
    case X509_V_ERR_UNSPECIFIED:
        // OpenSSL found nothing wrong with the chain: the library's own
        // check of the name failed, or TLS itself did.
        cause = m_lastLibraryError.contains(QLatin1String("certificate verify failed"))
            ? tr("el certificado no es del nombre «%1»").arg(m_settings.host)
            : tr("no se pudo negociar TLS (%1)").arg(m_lastLibraryError);
        break;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        cause = tr("el certificado no es del nombre «%1»").arg(m_settings.host);
        break;
    case X509_V_ERR_CERT_HAS_EXPIRED:
        cause = tr("el certificado caducó");
        break;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        cause = tr("el certificado aún no es válido");
        break;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
        cause
            = tr("el certificado no lo firma la autoridad de ca_file «%1»").arg(m_settings.caFile);
        break;
    default:
        cause = tr("el certificado no es válido (%1)")
                    .arg(QString::fromUtf8(X509_verify_cert_error_string(verdict)));
    }
    return tr("El broker MQTT %1 no pasa la comprobación TLS: %2; se intentará de nuevo")
        .arg(m_settings.brokerName(), cause);
}

void MqttClient::onConnack(int rc)
{
    if (m_closing)
        return;
    if (rc != CONNACK_ACCEPTED) {
        // The broker answered and said no.
        const bool anonymous = m_settings.username.isEmpty();
        if (rc == CONNACK_REFUSED_BAD_USERNAME_PASSWORD
            || (rc == CONNACK_REFUSED_NOT_AUTHORIZED && !anonymous))
            fail(Trouble::Credentials,
                 tr("El broker MQTT %1 rechazó el usuario o la contraseña")
                     .arg(m_settings.brokerName()));
        else if (rc == CONNACK_REFUSED_NOT_AUTHORIZED)
            fail(Trouble::Credentials,
                 tr("El broker MQTT %1 pide usuario y contraseña ([mqtt] username y password_file)")
                     .arg(m_settings.brokerName()));
        else
            fail(
                Trouble::Refused,
                tr("El broker MQTT %1 rechazó la conexión: %2")
                    .arg(m_settings.brokerName(), QString::fromUtf8(mosquitto_connack_string(rc))));
        return;
    }
    m_state = State::Connected;
    m_stable.start();
    if (m_said != Trouble::None)
        emit problem(m_everConnected
                         ? tr("Conectado de nuevo al broker MQTT %1").arg(m_settings.brokerName())
                         : tr("Conectado al broker MQTT %1").arg(m_settings.brokerName()));
    else if (!m_everConnected)
        emit noted(tr("[Conectado al broker MQTT %1]").arg(m_settings.brokerName()));
    m_said = Trouble::None;
    m_everConnected = true;
    emit connected();
}

void MqttClient::onDisconnect(int rc)
{
    if (m_closing)
        m_state = State::Idle; // the end that the destructor waits for
    else if (rc != MOSQ_ERR_SUCCESS && m_state == State::Connected)
        fail(rc == MOSQ_ERR_KEEPALIVE ? rc : MOSQ_ERR_CONN_LOST, 0); // the rest: errno is gone
}

void MqttClient::publish(const QString &topic, const QByteArray &payload, bool retain)
{
    // Outside a callback the library writes at once; what the socket does
    // not take waits for the write notifier.
    mosquitto_publish(m_client, nullptr, topic.toUtf8().constData(), int(payload.size()),
                      payload.constData(), 0, retain);
    if (m_writer)
        m_writer->setEnabled(mosquitto_want_write(m_client));
}

void MqttClient::subscribe(const QString &filter)
{
    mosquitto_subscribe(m_client, nullptr, filter.toUtf8().constData(), 0);
    if (m_writer)
        m_writer->setEnabled(mosquitto_want_write(m_client));
}

void MqttClient::onMessage(const mosquitto_message &message)
{
    if (m_closing)
        return; // the owner is going: nothing more reaches it
    const QByteArray payload(static_cast<const char *>(message.payload),
                             message.payloadlen > 0 ? message.payloadlen : 0);
    emit messageReceived(QString::fromUtf8(message.topic), payload, message.retain);
}

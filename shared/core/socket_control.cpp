#include "shared/core/socket_control.h"

#include "shared/core/problem_report.h"
#include "shared/core/wire_text.h"

#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>

#include <utility>

#ifdef Q_OS_UNIX
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace {

// A client whose host has gone (cable pulled, machine off) sends no close:
// keep-alive probes find out. After a minute of silence, a probe every ten
// seconds, six unanswered: the slot is free again in about two minutes.
void keepAlive(QTcpSocket *socket)
{
    socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
#if defined(Q_OS_LINUX)
    const int fd = int(socket->socketDescriptor());
    const int idle = 60, interval = 10, count = 6;
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
#endif
}

// Why a connection attempt failed, as the user is told.
QString attemptFailure(const QTcpSocket &socket, const QString &host)
{
    switch (socket.error()) {
    case QAbstractSocket::ConnectionRefusedError:
        return SocketControl::tr("conexión rechazada");
    case QAbstractSocket::HostNotFoundError:
        return SocketControl::tr("no se encontró el servidor «%1»").arg(host);
    case QAbstractSocket::NetworkError:
        return SocketControl::tr("no hay ruta hasta el servidor");
    case QAbstractSocket::RemoteHostClosedError:
        return SocketControl::tr("el servidor cerró la conexión");
    default:
        return socket.errorString();
    }
}

} // namespace

QHostAddress plainAddress(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : address;
}

SocketControl::SocketControl(QObject *parent)
    : QObject(parent)
{
    m_idleTimer.setSingleShot(true);
    connect(&m_idleTimer, &QTimer::timeout, this, &SocketControl::onIdle);
    m_connectTimer.setSingleShot(true);
    m_connectTimer.setInterval(DefaultConnectTimeout);
    connect(&m_connectTimer, &QTimer::timeout, this, [this] {
        giveUpAttempt(tr("el servidor no respondió en %1 s")
                          .arg(QString::number(m_connectTimer.interval() / 1000.0)));
    });
}

SocketControl::~SocketControl()
{
    close();
}

QString SocketControl::localAddress()
{
    const QList<QHostAddress> addresses = QNetworkInterface::allAddresses();
    for (const QHostAddress &address : addresses) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
            return address.toString();
    }
    return QHostAddress(QHostAddress::LocalHost).toString();
}

void SocketControl::setIdleTimeout(int seconds)
{
    m_idleTimer.setInterval(qMax(0, seconds) * 1000);
}

bool SocketControl::listen()
{
    if (!m_server) {
        m_server = new QTcpServer(this);
        connect(m_server, &QTcpServer::newConnection, this, &SocketControl::onNewConnection);
    }
    if (!m_server->isListening()) {
        if (!m_server->listen(QHostAddress::Any, m_localPort)) {
            m_errorString = m_server->errorString();
            m_listenError = m_server->serverError();
            return false;
        }
        m_localPort = m_server->serverPort();
    }
    return true;
}

void SocketControl::onNewConnection()
{
    if (m_offering)
        return; // taken by the loop below
    m_offering = true;
    takeArrivals();
    while (!m_arrivals.isEmpty()) {
        QTcpSocket *socket = m_arrivals.takeFirst();
        const QHostAddress peer = plainAddress(socket->peerAddress());
        if (!isAllowed(peer)) {
            refuse(socket, Refusal::NotAllowed);
            continue;
        }
        if (m_connectionUp)
            settleCurrentClient();
        if (m_socket || !m_server->isListening()) {
            refuse(socket, m_socket ? Refusal::Busy : Refusal::NotListening);
            continue;
        }
        const int id = ++m_lastRequestId;
        m_requests.insert(id, socket);
        emit connectionRequest(id);
        // A request the handler did not accept is refused.
        if (QTcpSocket *refused = m_requests.take(id))
            refuse(refused, Refusal::NotListening);
    }
    m_offering = false;
}

void SocketControl::takeArrivals()
{
    // Everyone the system has let in so far, oldest first, while the
    // listener is open: closing it would reset those still in its queue.
    // The server says newConnection() for each, which the loop that takes
    // them does not need.
    const bool offering = std::exchange(m_offering, true);
    do {
        while (m_server->hasPendingConnections())
            m_arrivals << m_server->nextPendingConnection();
    } while (m_arrivals.size() < MaxArrivals && m_server->isListening()
             && m_server->waitForNewConnection(0));
    m_offering = offering;
}

void SocketControl::settleCurrentClient()
{
    // Two that came in the same instant: the one served may have sent its
    // text and closed already, its close waiting in the system. Take them
    // now (each read is handled as it comes, and the owner listens again on
    // the close), so that the next one finds the slot free.
    while (m_socket && m_socket->waitForReadyRead(0)) { }
}

void SocketControl::stopListening()
{
    if (!m_server || !m_server->isListening())
        return;
    // While connections are being offered, those let in already are served
    // in turn. Otherwise any the server holds are reset, not closed in
    // order: they must not think they were heard. Once the listener is
    // closed, the system refuses anyone.
    if (m_offering)
        takeArrivals();
    while (m_server->hasPendingConnections())
        refuse(m_server->nextPendingConnection(), Refusal::NotListening);
    m_server->close();
}

void SocketControl::refuse(QTcpSocket *socket, Refusal why)
{
    const QString address = plainAddress(socket->peerAddress()).toString();
#ifdef Q_OS_UNIX
    // Reset, not an orderly close: the client must not think it was heard.
    const struct linger reset
    {
        1, 0
    };
    ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
#endif
    socket->abort();
    socket->deleteLater();
    emit connectionRefused(address, why);
}

bool SocketControl::isAllowed(const QHostAddress &address) const
{
    if (m_allowedClients.isEmpty())
        return true;
    for (const Subnet &subnet : m_allowedClients)
        if (address.isInSubnet(subnet))
            return true;
    return false;
}

void SocketControl::accept(int requestId)
{
    QTcpSocket *socket = m_requests.take(requestId);
    if (!socket)
        return;
    stopListening();
    dropConnection();
    adopt(socket);
    keepAlive(socket);
    m_connectionUp = true;
    if (m_idleTimer.interval() > 0)
        m_idleTimer.start();
}

void SocketControl::adopt(QTcpSocket *socket)
{
    socket->setParent(this);
    m_socket = socket;
    connect(socket, &QTcpSocket::readyRead, this, &SocketControl::onReadyRead);
    connect(socket, &QTcpSocket::disconnected, this, &SocketControl::onDisconnected);
    connect(socket, &QTcpSocket::errorOccurred, this, &SocketControl::onSocketError);
}

QString SocketControl::remoteAddress() const
{
    return m_socket ? plainAddress(m_socket->peerAddress()).toString() : QString();
}

void SocketControl::connectToHost()
{
    dropConnection();
    auto *socket = new QTcpSocket(this);
    adopt(socket);
    connect(socket, &QTcpSocket::connected, this, [this] {
        m_connectTimer.stop();
        m_connectionUp = true;
        emit connected();
    });
    m_connectTimer.start();
    socket->connectToHost(m_remoteHost, m_remotePort);
}

SocketControl::State SocketControl::state() const
{
    if (m_socket) {
        switch (m_socket->state()) {
        case QAbstractSocket::ConnectedState:
            return State::Connected;
        case QAbstractSocket::HostLookupState:
        case QAbstractSocket::ConnectingState:
            return State::Connecting;
        case QAbstractSocket::UnconnectedState:
            return State::Error;
        default:
            return State::Closed;
        }
    }
    return m_server && m_server->isListening() ? State::Listening : State::Closed;
}

bool SocketControl::sendData(const QString &text)
{
    if (state() != State::Connected) {
        m_errorString = tr("no hay conexión");
        return false;
    }
    const QByteArray bytes = toWire(text);
    if (m_socket->write(bytes) != bytes.size()) {
        m_errorString = m_socket->errorString();
        return false;
    }
    m_socket->flush(); // out before any painting
    return true;
}

QString SocketControl::readAll()
{
    return m_socket ? fromWire(m_socket->readAll()) : QString();
}

qint64 SocketControl::bytesWaiting() const
{
    return m_socket ? m_socket->bytesAvailable() : 0;
}

qint64 SocketControl::read(char *bytes, qint64 count)
{
    return m_socket ? m_socket->read(bytes, count) : 0;
}

QString sendAndDescribe(SocketControl &link, const QString &text)
{
    if (link.state() != SocketControl::State::Connected)
        return QStringLiteral("[Sin Conexión]");
    if (!link.sendData(text))
        return problemLine(SocketControl::tr("No se envió «%1»: %2").arg(text, link.errorString()));
    return QStringLiteral("->") + text;
}

void SocketControl::close()
{
    stopListening();
    dropConnection();
}

void SocketControl::dropConnection()
{
    m_idleTimer.stop();
    m_connectTimer.stop();
    if (!m_socket)
        return;
    QTcpSocket *socket = m_socket;
    m_socket = nullptr;
    m_connectionUp = false;
    socket->disconnect(this);
    if (socket->state() != QAbstractSocket::ConnectedState) {
        // An attempt under way has nothing to send: it ends now rather than
        // once it connects, so that the server sees it gone before the next.
        socket->abort();
        socket->deleteLater();
        return;
    }
    // Orderly: what was written still goes out before the socket goes.
    connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    socket->disconnectFromHost();
    if (socket->state() == QAbstractSocket::UnconnectedState)
        socket->deleteLater();
}

void SocketControl::onReadyRead()
{
    if (!m_socket || sender() != m_socket)
        return;
    if (m_idleTimer.isActive())
        m_idleTimer.start();
    emit dataArrival(m_socket->bytesAvailable());
}

void SocketControl::onDisconnected()
{
    if (!m_socket || sender() != m_socket)
        return;
    // Anything that came with the close is delivered before it.
    if (m_socket->bytesAvailable() > 0)
        emit dataArrival(m_socket->bytesAvailable());
    endConnection();
}

void SocketControl::onSocketError()
{
    if (!m_socket || sender() != m_socket)
        return;
    if (!m_connectionUp) {
        giveUpAttempt(attemptFailure(*m_socket, m_remoteHost));
        return;
    }
    switch (m_socket->error()) {
    case QAbstractSocket::RemoteHostClosedError: // an orderly close: disconnected() follows
    case QAbstractSocket::SocketTimeoutError:    // a look for data that found none
        return;
    default:
        break;
    }
    m_errorString = m_socket->errorString();
    emit socketError(m_errorString);
    // A broken connection may end without disconnected(): end it here.
    if (m_socket && m_socket->state() == QAbstractSocket::UnconnectedState)
        endConnection();
}

void SocketControl::onIdle()
{
    if (!m_connectionUp)
        return;
    emit idleTimeout(m_idleTimer.interval() / 1000);
    dropConnection();
    emit closed();
}

void SocketControl::giveUpAttempt(const QString &reason)
{
    m_connectTimer.stop();
    if (!m_socket || m_connectionUp)
        return;
    QTcpSocket *socket = m_socket;
    m_socket = nullptr;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    m_errorString = reason;
    emit connectFailed(reason);
}

void SocketControl::endConnection()
{
    if (!m_socket)
        return;
    m_idleTimer.stop();
    m_connectTimer.stop();
    const bool wasConnected = m_connectionUp;
    QTcpSocket *socket = m_socket;
    m_socket = nullptr;
    m_connectionUp = false;
    socket->disconnect(this);
    socket->deleteLater();
    if (wasConnected)
        emit closed();
}

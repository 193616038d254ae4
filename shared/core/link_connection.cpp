#include "shared/core/link_connection.h"

#include "shared/core/problem_report.h"
#include "shared/core/wire_text.h"

#include <QTcpSocket>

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
        return LinkConnection::tr("conexión rechazada");
    case QAbstractSocket::HostNotFoundError:
        return LinkConnection::tr("no se encontró el servidor «%1»").arg(host);
    case QAbstractSocket::NetworkError:
        return LinkConnection::tr("no hay ruta hasta el servidor");
    case QAbstractSocket::RemoteHostClosedError:
        return LinkConnection::tr("el servidor cerró la conexión");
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

void resetOnClose(qintptr descriptor)
{
#ifdef Q_OS_UNIX
    const struct linger reset
    {
        1, 0
    };
    ::setsockopt(int(descriptor), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
#endif
}

LinkConnection::LinkConnection(Clock *clock, QObject *parent)
    : QObject(parent)
    , m_idleTimer(clock)
    , m_connectTimer(clock)
{
    m_idleTimer.setSingleShot(true);
    connect(&m_idleTimer, &ClockTimer::timeout, this, &LinkConnection::onIdle);
    m_connectTimer.setSingleShot(true);
    m_connectTimer.setInterval(DefaultConnectTimeout);
    connect(&m_connectTimer, &ClockTimer::timeout, this, [this] {
        giveUpAttempt(tr("el servidor no respondió en %1 s")
                          .arg(QString::number(m_connectTimer.interval() / 1000.0)));
    });
}

LinkConnection::~LinkConnection()
{
    close();
}

void LinkConnection::setIdleTimeout(int seconds)
{
    m_idleTimer.setInterval(qMax(0, seconds) * 1000);
}

void LinkConnection::take(QTcpSocket *socket)
{
    dropConnection();
    watch(socket);
    keepAlive(socket);
    m_connectionUp = true;
    if (m_idleTimer.interval() > 0)
        m_idleTimer.start();
}

void LinkConnection::watch(QTcpSocket *socket)
{
    socket->setParent(this);
    m_socket = socket;
    connect(socket, &QTcpSocket::readyRead, this, &LinkConnection::onReadyRead);
    connect(socket, &QTcpSocket::disconnected, this, &LinkConnection::onDisconnected);
    connect(socket, &QTcpSocket::errorOccurred, this, &LinkConnection::onSocketError);
}

bool LinkConnection::isOpen() const
{
    return m_socket;
}

QString LinkConnection::remoteAddress() const
{
    return m_socket ? plainAddress(m_socket->peerAddress()).toString() : QString();
}

void LinkConnection::connectToHost()
{
    dropConnection();
    auto *socket = new QTcpSocket(this);
    watch(socket);
    connect(socket, &QTcpSocket::connected, this, [this] {
        m_connectTimer.stop();
        m_connectionUp = true;
        emit connected();
    });
    m_connectTimer.start();
    socket->connectToHost(m_remoteHost, m_remotePort);
}

LinkConnection::State LinkConnection::state() const
{
    if (!m_socket)
        return State::Closed;
    switch (m_socket->state()) {
    case QAbstractSocket::ConnectedState:
        return State::Connected;
    case QAbstractSocket::HostLookupState:
    case QAbstractSocket::ConnectingState:
        return State::Connecting;
    default:
        return State::Closed;
    }
}

bool LinkConnection::sendData(const QString &text)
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

QString LinkConnection::readAll()
{
    return m_socket ? fromWire(m_socket->readAll()) : QString();
}

qint64 LinkConnection::bytesWaiting() const
{
    return m_socket ? m_socket->bytesAvailable() : 0;
}

qint64 LinkConnection::read(char *bytes, qint64 count)
{
    return m_socket ? m_socket->read(bytes, count) : 0;
}

QString sendAndDescribe(LinkConnection &link, const QString &text)
{
    if (link.state() != LinkConnection::State::Connected)
        return QStringLiteral("[Sin Conexión]");
    if (!link.sendData(text))
        return problemLine(
            LinkConnection::tr("No se envió «%1»: %2").arg(text, link.errorString()));
    return QStringLiteral("->") + text;
}

void LinkConnection::close()
{
    dropConnection();
}

void LinkConnection::dropConnection()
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

void LinkConnection::onReadyRead()
{
    if (!m_socket || sender() != m_socket)
        return;
    if (m_idleTimer.isActive())
        m_idleTimer.start();
    emit dataArrival(m_socket->bytesAvailable());
}

void LinkConnection::onDisconnected()
{
    if (!m_socket || sender() != m_socket)
        return;
    // Anything that came with the close is delivered before it.
    if (m_socket->bytesAvailable() > 0)
        emit dataArrival(m_socket->bytesAvailable());
    endConnection();
}

void LinkConnection::onSocketError()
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

void LinkConnection::onIdle()
{
    if (!m_connectionUp)
        return;
    emit idleTimeout(m_idleTimer.interval() / 1000);
    dropConnection();
    emit closed();
}

void LinkConnection::giveUpAttempt(const QString &reason)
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

void LinkConnection::endConnection()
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

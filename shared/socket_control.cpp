#include "socket_control.h"

#include "wire_text.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>

SocketControl::SocketControl(QObject *parent)
    : QObject(parent)
{ }

SocketControl::~SocketControl()
{
    Close();
}

QString SocketControl::LocalIP()
{
    const QList<QHostAddress> addresses = QNetworkInterface::allAddresses();
    for (const QHostAddress &address : addresses) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
            return address.toString();
    }
    return QHostAddress(QHostAddress::LocalHost).toString();
}

bool SocketControl::Listen()
{
    if (!m_server) {
        m_server = new QTcpServer(this);
        // One client at a time: further connections wait in the system's
        // queue, to be refused when listening stops.
        m_server->setMaxPendingConnections(1);
        connect(m_server, &QTcpServer::newConnection, this, &SocketControl::onNewConnection);
    }
    if (m_server->isListening())
        return true;
    if (!m_server->listen(QHostAddress::Any, m_localPort)) {
        m_errorString = m_server->errorString();
        return false;
    }
    m_localPort = m_server->serverPort();
    return true;
}

void SocketControl::onNewConnection()
{
    while (m_server->isListening() && m_server->hasPendingConnections()) {
        QTcpSocket *socket = m_server->nextPendingConnection();
        const int id = ++m_lastRequestId;
        m_requests.insert(id, socket);
        emit connectionRequest(id);
        // A request the handler did not accept is refused.
        if (QTcpSocket *refused = m_requests.take(id)) {
            refused->abort();
            refused->deleteLater();
        }
    }
}

void SocketControl::Accept(int requestId)
{
    QTcpSocket *socket = m_requests.take(requestId);
    if (!socket)
        return;
    if (m_server)
        m_server->close();
    dropConnection();
    adopt(socket);
    m_connectionUp = true;
}

void SocketControl::adopt(QTcpSocket *socket)
{
    socket->setParent(this);
    m_socket = socket;
    connect(socket, &QTcpSocket::readyRead, this, &SocketControl::onReadyRead);
    connect(socket, &QTcpSocket::disconnected, this, &SocketControl::onDisconnected);
    connect(socket, &QTcpSocket::errorOccurred, this, &SocketControl::onSocketError);
}

QString SocketControl::RemoteHostIP() const
{
    if (!m_socket)
        return {};
    QHostAddress peer = m_socket->peerAddress();
    // A client reaching the dual-stack listener over IPv4 shows as ::ffff:a.b.c.d.
    bool isV4 = false;
    const quint32 v4 = peer.toIPv4Address(&isV4);
    if (isV4)
        peer = QHostAddress(v4);
    return peer.toString();
}

void SocketControl::Connect()
{
    dropConnection();
    auto *socket = new QTcpSocket(this);
    adopt(socket);
    connect(socket, &QTcpSocket::connected, this, [this] {
        m_connectionUp = true;
        emit connected();
    });
    socket->connectToHost(m_remoteHost, m_remotePort);
}

short SocketControl::State() const
{
    if (m_socket) {
        switch (m_socket->state()) {
        case QAbstractSocket::ConnectedState:
            return Connected;
        case QAbstractSocket::HostLookupState:
        case QAbstractSocket::ConnectingState:
            return Connecting;
        case QAbstractSocket::UnconnectedState:
            return Error;
        default:
            return Closed;
        }
    }
    if (m_server && m_server->isListening())
        return Listening;
    return Closed;
}

bool SocketControl::SendData(const QString &text)
{
    if (State() != Connected) {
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

QString SocketControl::GetData()
{
    return m_socket ? fromWire(m_socket->readAll()) : QString();
}

void SocketControl::Close()
{
    if (m_server)
        m_server->close();
    dropConnection();
}

void SocketControl::dropConnection()
{
    if (!m_socket)
        return;
    QTcpSocket *socket = m_socket;
    m_socket = nullptr;
    m_connectionUp = false;
    socket->disconnect(this);
    // Orderly: what was written still goes out before the socket goes.
    connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    socket->disconnectFromHost();
    if (socket->state() == QAbstractSocket::UnconnectedState)
        socket->deleteLater();
}

void SocketControl::onReadyRead()
{
    if (m_socket && sender() == m_socket)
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
    if (m_socket->error() == QAbstractSocket::RemoteHostClosedError)
        return; // an orderly close: disconnected() follows
    m_errorString = m_socket->errorString();
    emit socketError(m_errorString);
    // A broken connection may end without disconnected(): end it here.
    if (m_socket && m_socket->state() == QAbstractSocket::UnconnectedState)
        endConnection();
}

void SocketControl::endConnection()
{
    if (!m_socket)
        return;
    const bool wasConnected = m_connectionUp;
    QTcpSocket *socket = m_socket;
    m_socket = nullptr;
    m_connectionUp = false;
    socket->disconnect(this);
    socket->deleteLater();
    if (wasConnected)
        emit closed();
}

#include "shared/core/link_listener.h"
#include "shared/core/settings_values.h"

#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>

#include <utility>

LinkListener::LinkListener(QObject *parent)
    : QObject(parent)
{ }

LinkListener::~LinkListener()
{
    close();
}

QString LinkListener::localAddress()
{
    const QList<QHostAddress> addresses = QNetworkInterface::allAddresses();
    for (const QHostAddress &address : addresses) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
            return address.toString();
    }
    return QHostAddress(QHostAddress::LocalHost).toString();
}

bool LinkListener::listen()
{
    if (!m_server) {
        m_server = new QTcpServer(this);
        connect(m_server, &QTcpServer::newConnection, this, &LinkListener::onNewConnection);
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

bool LinkListener::isListening() const
{
    return m_server && m_server->isListening();
}

void LinkListener::onNewConnection()
{
    if (m_offering)
        return; // taken by the loop below
    m_offering = true;
    takeArrivals();
    while (!m_arrivals.isEmpty()) {
        QTcpSocket *socket = m_arrivals.takeFirst();
        const QHostAddress peer = plainAddress(socket->peerAddress());
        if (!isAllowedClient(peer, m_allowedClients)) {
            refuse(socket, Refusal::NotAllowed);
            continue;
        }
        m_client.settle();
        if (m_client.isOpen() || !m_server->isListening()) {
            refuse(socket, m_client.isOpen() ? Refusal::Busy : Refusal::NotListening);
            continue;
        }
        stopListening();
        m_client.take(socket);
        emit clientAccepted();
    }
    m_offering = false;
}

void LinkListener::takeArrivals()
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

void LinkListener::stopListening()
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

void LinkListener::refuse(QTcpSocket *socket, Refusal why)
{
    const QString address = plainAddress(socket->peerAddress()).toString();
    resetOnClose(socket->socketDescriptor());
    socket->abort();
    socket->deleteLater();
    emit connectionRefused(address, why);
}

void LinkListener::close()
{
    stopListening();
    m_client.close();
}

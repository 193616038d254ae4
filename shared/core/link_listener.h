// Listens for a single client, as the station serves one at a time, and
// hands each it takes to its one LinkConnection, client().
//
// Taking a client, or closing, stops listening: while a client is connected
// nobody else's connection is taken, so a second client's attempt is refused
// by the system (connection refused) and the served one never hears of it.
// The owner listens again once the client has gone; the port may have been
// taken in between, which listen() reports. Those who connected in the same
// instant, before the first of them was taken, are in the system's queue
// already: each is served in turn once the one before has closed, else
// reset; so is one whose handshake the system had under way as the listener
// closed.
#pragma once

#include "shared/core/link_connection.h"

#include <QAbstractSocket>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

class QTcpServer;
class QTcpSocket;

class LinkListener : public QObject
{
    Q_OBJECT

public:
    // Why someone who connected was turned away.
    enum class Refusal { NotAllowed, Busy, NotListening };
    Q_ENUM(Refusal)

    using Subnet = QPair<QHostAddress, int>;

    explicit LinkListener(QObject *parent = nullptr);
    ~LinkListener() override;

    static QString localAddress(); // the host's own IPv4 address
    void setLocalPort(quint16 port) { m_localPort = port; }
    // After listening on port 0 this is the port the system chose.
    quint16 localPort() const { return m_localPort; }
    bool listen(); // on every local address; errorString() on failure
    bool isListening() const;
    // Why the last listen() failed, for advice on what to do.
    QAbstractSocket::SocketError listenError() const { return m_listenError; }
    QString errorString() const { return m_errorString; }
    // Clients from elsewhere are turned away; empty lets anyone in.
    void setAllowedClients(const QList<Subnet> &subnets) { m_allowedClients = subnets; }
    // Stops listening and ends the client's connection.
    void close();

    // The client being served, or none (Closed).
    LinkConnection &client() { return m_client; }
    const LinkConnection &client() const { return m_client; }

signals:
    // A client was taken: client() is its connection; nothing listens now.
    void clientAccepted();
    // Someone was turned away, and why.
    void connectionRefused(const QString &address, LinkListener::Refusal why);

private:
    void onNewConnection();
    void takeArrivals();
    void stopListening();
    void refuse(QTcpSocket *socket, Refusal why);

    QTcpServer *m_server = nullptr;
    LinkConnection m_client;
    // Let in by the system, not offered yet; and whether they are being
    // offered now. A flood beyond the bound stays in the system's queue.
    QList<QTcpSocket *> m_arrivals;
    bool m_offering = false;
    static constexpr int MaxArrivals = 64;
    quint16 m_localPort = 0;
    QList<Subnet> m_allowedClients;
    QString m_errorString;
    QAbstractSocket::SocketError m_listenError = QAbstractSocket::UnknownSocketError;
};

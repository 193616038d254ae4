// Listens for a single client, as the station serves one at a time, and
// hands each it takes to its one LinkConnection, client().
//
// Taking a client stops listening: while a client is connected nobody
// else's connection is taken, so a second client's attempt is refused by
// the system (connection refused) and the served one never hears of it.
// The owner listens again once the client has gone; the port may have been
// taken in between, which listen() reports.
//
// A connection the system completed is never dropped with what it sent.
// Closing a listening socket resets the connections in its queue and the
// handshakes under way, whose clients already think they were heard; so
// the listener first refuses new handshakes (their SYN is dropped: the
// client tries again a second later and finds the port closed), waits for
// those under way to complete, takes everyone the system let in, and only
// then closes. Those taken wait, in order, for the client before them to
// leave: the owner's next listen() serves the first of them instead of
// listening.
#pragma once

#include "shared/core/link_connection.h"

#include <QAbstractSocket>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTimer>

#include <deque>

class QTcpServer;

class LinkListener : public QObject
{
    Q_OBJECT

public:
    // Why someone who connected was turned away.
    enum class Refusal { NotAllowed, NotListening };
    Q_ENUM(Refusal)

    using Subnet = QPair<QHostAddress, int>;

    // clock: null for the system's; else it must outlive the listener. The
    // client's timeouts go off by it.
    explicit LinkListener(Clock *clock = nullptr, QObject *parent = nullptr);
    ~LinkListener() override;

    static QString localAddress(); // the host's own IPv4 address
    void setLocalPort(quint16 port) { m_localPort = port; }
    // After listening on port 0 this is the port the system chose.
    quint16 localPort() const { return m_localPort; }
    // On every local address; errorString() on failure. With connections
    // waiting for their turn, the first of them is served (clientAccepted()
    // follows from the event loop) and nothing listens meanwhile.
    bool listen();
    // Whether a new client's connection would be taken now.
    bool isListening() const;
    // Why the last listen() failed, for advice on what to do.
    QAbstractSocket::SocketError listenError() const { return m_listenError; }
    QString errorString() const { return m_errorString; }
    // Clients from elsewhere are turned away; empty lets anyone in.
    void setAllowedClients(const QList<Subnet> &subnets) { m_allowedClients = subnets; }
    // Stops listening, ends the client's connection and resets those that
    // were waiting for their turn.
    void close();

    // The client being served, or none (Closed).
    LinkConnection &client() { return m_client; }
    const LinkConnection &client() const { return m_client; }

    // How long a handshake the system began is waited for before the
    // listening socket closes: past the first resend of its SYN-ACK (1 s).
    static constexpr int HandshakeWaitMs = 1500;

signals:
    // A client was taken: client() is its connection; nothing listens now.
    void clientAccepted();
    // Someone was turned away, and why.
    void connectionRefused(const QString &address, LinkListener::Refusal why);

private:
    class Server;
    struct Arrival
    {
        qintptr descriptor;
        QHostAddress address;
    };

    void onIncoming(qintptr descriptor);
    void serveNext();
    // Refuses new handshakes, then closes once none is under way.
    void stopListening();
    void finishClosing();
    bool isClosing() const { return m_closingSince.isValid(); }
    void refuse(const Arrival &arrival, Refusal why);

    Server *m_server = nullptr;
    LinkConnection m_client;
    // Let in by the system, waiting for the client before them to leave.
    std::deque<Arrival> m_waiting;
    QElapsedTimer m_closingSince; // valid while handshakes are waited for
    QTimer m_closingCheck;
    quint16 m_localPort = 0;
    QList<Subnet> m_allowedClients;
    QString m_errorString;
    QAbstractSocket::SocketError m_listenError = QAbstractSocket::UnknownSocketError;
};

// One TCP socket as the programs use it: either listening for a single
// client or being one connection. Texts travel one byte per character,
// Latin-1, with nothing added; each arrival is read whole by readAll().
//
// Server side: one client at a time. Accepting a client, or closing the
// control, stops listening: while a client is connected nobody else's
// connection is taken, so a second client's attempt is refused by the system
// (connection refused) and the served one never hears of it. The owner
// listens again once the client has gone; the port may have been taken in
// between, which listen() reports. Those who connected in the same instant,
// before the first of them was accepted, are in the system's queue already:
// each is served in turn once the one before has closed, else reset; so is
// one whose handshake the system had under way as the listener closed.
//
// Client side: an attempt ends either in connected() or, within a bounded
// time, in connectFailed() with the reason in Spanish.
#pragma once

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QTimer>

class QTcpServer;
class QTcpSocket;

class SocketControl : public QObject
{
    Q_OBJECT

public:
    // Where the socket stands; only Closed and Connected are ever compared.
    enum class State : short {
        Closed = 0,
        Listening = 2,
        Connecting = 6,
        Connected = 7,
        Error = 9,
    };
    Q_ENUM(State)

    // Why someone who connected was turned away.
    enum class Refusal { NotAllowed, Busy, NotListening };
    Q_ENUM(Refusal)

    using Subnet = QPair<QHostAddress, int>;

    explicit SocketControl(QObject *parent = nullptr);
    ~SocketControl() override;

    // Server side.
    static QString localAddress(); // the host's own IPv4 address
    void setLocalPort(quint16 port) { m_localPort = port; }
    // After listening on port 0 this is the port the system chose.
    quint16 localPort() const { return m_localPort; }
    bool listen(); // on every local address; errorString() on failure
    // Why the last listen() failed, for advice on what to do.
    QAbstractSocket::SocketError listenError() const { return m_listenError; }
    // The request becomes the connection; nothing listens any more.
    void accept(int requestId);
    QString remoteAddress() const;
    // Clients from elsewhere are turned away; empty lets anyone in.
    void setAllowedClients(const QList<Subnet> &subnets) { m_allowedClients = subnets; }
    // A client that sends nothing for this long is let go; 0 never.
    void setIdleTimeout(int seconds);

    // Client side.
    void setRemoteHost(const QString &host) { m_remoteHost = host; }
    QString remoteHost() const { return m_remoteHost; }
    void setRemotePort(quint16 port) { m_remotePort = port; }
    quint16 remotePort() const { return m_remotePort; }
    void connectToHost(); // returns at once: connected() or connectFailed() follows
    // An attempt that has not connected after this long is given up.
    void setConnectTimeout(int msec) { m_connectTimer.setInterval(msec); }
    static constexpr int DefaultConnectTimeout = 10000;

    // Both sides.
    State state() const;
    bool sendData(const QString &text);
    QString readAll(); // every byte waiting, as one text
    // The same arrival in bytes, for a reader that wants no copy.
    qint64 bytesWaiting() const;
    qint64 read(char *bytes, qint64 count);
    void close();
    QString errorString() const { return m_errorString; }

signals:
    void connectionRequest(int requestId);
    void connected();
    void dataArrival(qint64 bytesTotal);
    // The connection has ended: closed by the peer, broken, or let go after
    // the idle timeout. Emitted once per connection, never for Close().
    void closed();
    // A connection that broke; closed() follows.
    void socketError(const QString &message);
    // A connection attempt that ended without a connection: refused, no such
    // host, unreachable, or no answer in time. The socket is closed again.
    void connectFailed(const QString &reason);
    // The client sent nothing for the idle timeout; closed() follows.
    void idleTimeout(int seconds);
    // Someone was turned away, and why.
    void connectionRefused(const QString &address, SocketControl::Refusal why);

private:
    void onNewConnection();
    void takeArrivals();
    void settleCurrentClient();
    void stopListening();
    void refuse(QTcpSocket *socket, Refusal why);
    bool isAllowed(const QHostAddress &address) const;
    void adopt(QTcpSocket *socket);
    void onReadyRead();
    void onDisconnected();
    void onSocketError();
    void onIdle();
    void giveUpAttempt(const QString &reason);
    void dropConnection();
    void endConnection();

    QTcpServer *m_server = nullptr;
    QPointer<QTcpSocket> m_socket;
    bool m_connectionUp = false;
    QHash<int, QTcpSocket *> m_requests; // offered in connectionRequest, not yet accepted
    // Let in by the system, not offered yet; and whether they are being
    // offered now. A flood beyond the bound stays in the system's queue.
    QList<QTcpSocket *> m_arrivals;
    bool m_offering = false;
    static constexpr int MaxArrivals = 64;
    int m_lastRequestId = 0;
    quint16 m_localPort = 0;
    QList<Subnet> m_allowedClients;
    QTimer m_idleTimer;
    QTimer m_connectTimer;
    QString m_remoteHost;
    quint16 m_remotePort = 0;
    QString m_errorString;
    QAbstractSocket::SocketError m_listenError = QAbstractSocket::UnknownSocketError;
};

// Sends the text when the link is connected, and returns the log line that
// says what happened: "->" and the text, "[Sin Conexión]", or the reason the
// send failed (also said on standard error).
QString sendAndDescribe(SocketControl &link, const QString &text);

// The peer's address as people write it: an IPv4 client of the dual-stack
// listener shows as a.b.c.d, not ::ffff:a.b.c.d.
QHostAddress plainAddress(const QHostAddress &address);

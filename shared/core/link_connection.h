// One TCP connection as the programs use it: made to a server (the remote
// client's), or handed over by a LinkListener (the station's client). Texts
// travel one byte per character, Latin-1, with nothing added; each arrival
// is read whole by readAll().
//
// An attempt to connect ends either in connected() or, within a bounded
// time, in connectFailed() with the reason in Spanish.
#pragma once

#include "shared/core/clock.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>

class QTcpSocket;

class LinkConnection : public QObject
{
    Q_OBJECT

public:
    enum class State { Closed, Connecting, Connected };
    Q_ENUM(State)

    // clock: null for the system's; else it must outlive the connection. The
    // idle and connect timeouts go off by it.
    explicit LinkConnection(Clock *clock = nullptr, QObject *parent = nullptr);
    ~LinkConnection() override;

    // Making a connection.
    void setRemoteHost(const QString &host) { m_remoteHost = host; }
    QString remoteHost() const { return m_remoteHost; }
    void setRemotePort(quint16 port) { m_remotePort = port; }
    quint16 remotePort() const { return m_remotePort; }
    void connectToHost(); // returns at once: connected() or connectFailed() follows
    // An attempt that has not connected after this long is given up.
    void setConnectTimeout(int msec) { m_connectTimer.setInterval(msec); }
    static constexpr int DefaultConnectTimeout = 10000;

    // Taking one a listener accepted: the connection held before is dropped.
    void take(QTcpSocket *socket);
    // A taken client that sends nothing for this long is let go; 0 never.
    void setIdleTimeout(int seconds);

    State state() const;
    // Whether a connection, or an attempt at one, is held.
    bool isOpen() const;
    QString remoteAddress() const;
    bool sendData(const QString &text);
    QString readAll(); // every byte waiting, as one text
    // The same arrival in bytes, for a reader that wants no copy.
    qint64 bytesWaiting() const;
    qint64 read(char *bytes, qint64 count);
    void close();
    QString errorString() const { return m_errorString; }

signals:
    void connected();
    void dataArrival(qint64 bytesTotal);
    // The connection has ended: closed by the peer, broken, or let go after
    // the idle timeout. Emitted once per connection, never for close().
    void closed();
    // A connection that broke; closed() follows.
    void socketError(const QString &message);
    // A connection attempt that ended without a connection: refused, no such
    // host, unreachable, or no answer in time. The socket is closed again.
    void connectFailed(const QString &reason);
    // The client sent nothing for the idle timeout; closed() follows.
    void idleTimeout(int seconds);

private:
    void watch(QTcpSocket *socket);
    void onReadyRead();
    void onDisconnected();
    void onSocketError();
    void onIdle();
    void giveUpAttempt(const QString &reason);
    void dropConnection();
    void endConnection();

    QPointer<QTcpSocket> m_socket;
    bool m_connectionUp = false;
    ClockTimer m_idleTimer;
    ClockTimer m_connectTimer;
    QString m_remoteHost;
    quint16 m_remotePort = 0;
    QString m_errorString;
};

// Sends the text when the link is connected, and returns the log line that
// says what happened: "->" and the text, "[Sin Conexión]", or the reason the
// send failed (also said on standard error).
QString sendAndDescribe(LinkConnection &link, const QString &text);

// The peer's address as people write it: an IPv4 client of the dual-stack
// listener shows as a.b.c.d, not ::ffff:a.b.c.d.
QHostAddress plainAddress(const QHostAddress &address);

// Makes the socket's close a reset, not an orderly close: a peer turned away
// must not think it was heard.
void resetOnClose(qintptr descriptor);

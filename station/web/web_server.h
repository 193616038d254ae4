// The web remote's HTTP server: Qt HTTP Server behind a gate of its own.
// Each connection is let in only from an allowed address. One client
// (web::clientKey) holds at most MaxConnectionsPerAddress connections, its
// network (web::networkKey: IPv4 /24, IPv6 /64) MaxConnectionsPerNetwork,
// and all together at most MaxConnections: past any, a connection that is
// no WebSocket is closed to make room, the oldest idle one (between
// requests, its answer sent) or else the slow request (still arriving
// SlowRequestMs after it began) begun first; only when there is none is
// the newcomer turned away. Half-sent requests thus never keep the owner
// out. A request larger than MaxRequestBytes or not whole RequestTimeoutMs
// after its first bytes (a deadline later bytes do not move) ends its
// connection, and so does a connection idle for IdleTimeoutMs before it
// becomes a WebSocket (while a long answer is written in pieces, from the
// last piece its client took); an HTTP/1.0 request or one with "Connection: close"
// ends it after its answer (closesAfterAnswer). What a request means is
// the handler's business.
#pragma once

#include "shared/core/link_listener.h"
#include "station/web/web_protocol.h"

#include <QAbstractHttpServer>
#include <QPointer>
#include <QSslConfiguration>

#include <functional>
#include <optional>

class QHttpServerRequest;
class QTcpServer;

// While one lives (and active), Qt finds no TLS plugin. Qt HTTP Server and
// Qt WebSockets each keep a TLS configuration even over plain HTTP, and
// making one loads Qt's TLS plugins and initialises OpenSSL (about 4 MiB of
// the station's memory): a station whose page is plain HTTP never uses
// them. Qt's warnings that it found none are not said meanwhile. Once it
// ends, the plugins are found again where something needs them.
class TlsPluginsUnseen
{
public:
    explicit TlsPluginsUnseen(bool active);
    ~TlsPluginsUnseen();
    TlsPluginsUnseen(const TlsPluginsUnseen &) = delete;
    TlsPluginsUnseen &operator=(const TlsPluginsUnseen &) = delete;

private:
    std::optional<QStringList> m_paths;
    QtMessageHandler m_previousHandler = nullptr;
};

class WebServer : public QAbstractHttpServer
{
    Q_OBJECT

public:
    static constexpr int MaxConnections = 32;
    static constexpr int MaxConnectionsPerAddress = 8;
    static constexpr int MaxConnectionsPerNetwork = 16;
    static constexpr qint64 MaxRequestBytes = 16 * 1024;
    static constexpr int RequestTimeoutMs = 10 * 1000;
    static constexpr qint64 SlowRequestMs = 2 * 1000;
    static constexpr int IdleTimeoutMs = 60 * 1000;

    // Answers a request on its socket; for a WebSocket upgrade, true lets
    // it through and false refuses it (refuse() is then called).
    using Handler = std::function<bool(const QHttpServerRequest &, QTcpSocket *)>;
    using Refusal = std::function<void(const QHttpServerRequest &, QTcpSocket *)>;

    WebServer(const QList<LinkListener::Subnet> &allowedClients,
              const std::optional<QSslConfiguration> &tls, QObject *parent = nullptr);
    ~WebServer() override;
    // As the constructor; a plain-HTTP server is made without loading Qt's
    // TLS plugins (see TlsPluginsUnseen).
    static WebServer *make(const QList<LinkListener::Subnet> &allowedClients,
                           const std::optional<QSslConfiguration> &tls, QObject *parent);

    void setHandlers(Handler handler, Refusal refuse);
    // On every local address; false with errorString() when it cannot.
    bool listenOn(quint16 port);
    bool isListening() const;
    QString errorString() const { return m_errorString; }
    QAbstractSocket::SocketError listenError() const { return m_listenError; }
    quint16 port() const;
    bool secure() const { return m_tls.has_value(); }
    int openConnections();
    // Whether the socket's request asked for its connection to end once
    // answered: the answer then says "Connection: close" and closes it.
    static bool closesAfterAnswer(QTcpSocket *socket);
    // An answer written in pieces as they are made (a long history): while
    // it goes on the connection is never closed to make room, and its idle
    // limit counts from the last piece the client took.
    static void setAnswerGoesOn(QTcpSocket *socket, bool goesOn);

signals:
    // Turned away for where it comes from (to be said once per address).
    void notAllowed(const QString &address);
    // The connection limit was reached, and later left.
    void full();
    void notFull();

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    // Whether a new connection may come in; closes it otherwise.
    bool admit(qintptr descriptor);
    void watch(QTcpSocket *socket);
    struct Connection
    {
        QPointer<QTcpSocket> socket;
        QString client;  // web::clientKey of its peer
        QString network; // web::networkKey of its peer
    };
    // Closes one connection among those given that may give way (idle, or
    // else slow); false when there is none.
    bool makeRoom(const std::function<bool(const Connection &)> &among);

    QList<LinkListener::Subnet> m_allowedClients;
    std::optional<QSslConfiguration> m_tls;
    Handler m_handler;
    Refusal m_refuse;
    QPointer<QTcpServer> m_listener;
    QList<Connection> m_sockets;
    bool m_full = false;
    QString m_errorString;
    QAbstractSocket::SocketError m_listenError = QAbstractSocket::UnknownSocketError;
};

// Writes an answer onto its connection, and ends the connection after it
// when the answer says so or its request asked for that (closesAfterAnswer).
void sendAnswer(QTcpSocket *socket, const web::Answer &answer);

// A file of the page compiled into the program (":/web/NAME"); empty when
// there is none.
QByteArray pageResource(const QString &name);
// A page's template: the file, its "{{cabeza:TITLE}}" line the head every
// page shares (cabeza.html) with that title.
QByteArray pageTemplate(const QString &name);
// A signed-in user's view: its template with {{usuario}} as the user's name.
web::Answer userPage(const QByteArray &pageTemplate, const QString &user);
// A script of the page compiled into the program.

// Whether the request asks for its connection to become a WebSocket.
bool isWebSocketUpgrade(const QHttpServerRequest &request);

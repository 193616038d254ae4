#include "station/web/web_server.h"

#include "shared/core/settings_values.h"
#include "station/web/web_protocol.h"

#include <QCoreApplication>
#include <QFile>
#include <QHttpServerRequest>
#include <QRegularExpression>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <chrono>
#include <cstring>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// What the gate keeps for one connection until it becomes a WebSocket.
class Watch : public QObject
{
public:
    explicit Watch(QTcpSocket *socket)
        : QObject(socket)
    {
        setObjectName(QStringLiteral("lumWebWatch"));
        timer.setSingleShot(true);
    }
    static Watch *of(QTcpSocket *socket)
    {
        return static_cast<Watch *>(socket->findChild<QObject *>(QStringLiteral("lumWebWatch"),
                                                                 Qt::FindDirectChildrenOnly));
    }

    // Between requests with its answer sent: a connection that may be
    // closed to make room.
    bool idle() const { return !inRequest && !awaitingAnswer && !answerGoesOn; }
    // Still sending a request begun SlowRequestMs ago or more: one that
    // gives way to a newcomer when there is no room.
    bool slow(qint64 now) const
    {
        return inRequest && now - requestStarted >= WebServer::SlowRequestMs;
    }

    qint64 requestBytes = 0;
    qint64 requestStarted = 0; // monotonic milliseconds
    QTimer timer;              // the request's deadline, or the connection's idle limit
    bool inRequest = false;
    bool awaitingAnswer = false;
    bool requestLineSeen = false;
    bool closeAfterAnswer = false;
    bool answerGoesOn = false; // written in pieces as they come (WebServer::setAnswerGoesOn)
    qint64 lastActive = 0;     // monotonic milliseconds
};

qint64 monotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Closes a connection the gate turned away at once, with a reset: the
// peer must not think it was heard.
void resetAndClose(qintptr descriptor)
{
    resetOnClose(descriptor);
    ::close(int(descriptor));
}

// Plain HTTP sent to the HTTPS port: QSslServer looks at the first byte,
// finds no TLS handshake and closes the connection without a word (curl:
// "Empty reply from server"). As it closes, while the request still waits
// unread, a short answer goes out in the clear naming the https:// address.
void answerPlainHttp(QSslSocket *socket)
{
    QObject::connect(socket, &QAbstractSocket::stateChanged, socket,
                     [socket](QAbstractSocket::SocketState state) {
                         if (state != QAbstractSocket::ClosingState || socket->isEncrypted()
                             || socket->socketDescriptor() < 0)
                             return;
                         static const QRegularExpression method(QStringLiteral("^[A-Z]{3,7} /"));
                         const QByteArray start = socket->peek(9);
                         if (!method.match(QString::fromLatin1(start)).hasMatch())
                             return;
                         const QHostAddress local = plainAddress(socket->localAddress());
                         const QString host = local.protocol() == QAbstractSocket::IPv6Protocol
                             ? QLatin1Char('[') + local.toString() + QLatin1Char(']')
                             : local.toString();
                         const QByteArray answer = web::httpAnswer(
                             {400,
                              "text/plain; charset=utf-8",
                              QCoreApplication::translate("web",
                                                          "Esta página va cifrada: ábrala con "
                                                          "https://, por ejemplo https://%1:%2/\n")
                                  .arg(host)
                                  .arg(socket->localPort())
                                  .toUtf8(),
                              {},
                              true});
                         [[maybe_unused]] const ssize_t sent
                             = ::send(int(socket->socketDescriptor()), answer.constData(),
                                      size_t(answer.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
                     });
}

template <typename Base> class GatedServer : public Base
{
public:
    GatedServer(std::function<bool(qintptr)> admit, std::function<void(QTcpSocket *)> watch)
        : m_admit(std::move(admit))
        , m_watch(std::move(watch))
    { }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        if (!m_admit(descriptor))
            return;
        if constexpr (std::is_same_v<Base, QSslServer>) {
            // The socket is watched from startedEncryptionHandshake().
            Base::incomingConnection(descriptor);
            for (QSslSocket *socket :
                 this->template findChildren<QSslSocket *>(QString(), Qt::FindDirectChildrenOnly))
                if (socket->socketDescriptor() == descriptor)
                    answerPlainHttp(socket);
        } else {
            auto *socket = new QTcpSocket(this);
            if (!socket->setSocketDescriptor(descriptor)) {
                delete socket;
                return;
            }
            // Watched before the HTTP server connects to it, so that the
            // gate sees each arrival first.
            m_watch(socket);
            this->addPendingConnection(socket);
        }
    }

private:
    std::function<bool(qintptr)> m_admit;
    std::function<void(QTcpSocket *)> m_watch;
};

} // namespace

bool isWebSocketUpgrade(const QHttpServerRequest &request)
{
    return request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0
        && web::hasToken(request.value("connection"), "upgrade");
}

namespace {

QtMessageHandler g_handlerBeforeUnseen = nullptr;

void withoutTlsWarnings(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (context.category && std::strcmp(context.category, "qt.network.ssl") == 0)
        return;
    g_handlerBeforeUnseen(type, context, text);
}

} // namespace

TlsPluginsUnseen::TlsPluginsUnseen(bool active)
{
    if (!active)
        return;
    m_paths = QCoreApplication::libraryPaths();
    QCoreApplication::setLibraryPaths({});
    m_previousHandler = qInstallMessageHandler(withoutTlsWarnings);
    g_handlerBeforeUnseen = m_previousHandler;
}

TlsPluginsUnseen::~TlsPluginsUnseen()
{
    if (!m_paths)
        return;
    qInstallMessageHandler(m_previousHandler);
    QCoreApplication::setLibraryPaths(*m_paths);
}

WebServer *WebServer::make(const QList<LinkListener::Subnet> &allowedClients,
                           const std::optional<QSslConfiguration> &tls, QObject *parent)
{
    const TlsPluginsUnseen unseen(!tls);
    return new WebServer(allowedClients, tls, parent);
}

WebServer::WebServer(const QList<LinkListener::Subnet> &allowedClients,
                     const std::optional<QSslConfiguration> &tls, QObject *parent)
    : QAbstractHttpServer(parent)
    , m_allowedClients(allowedClients)
    , m_tls(tls)
{ }

WebServer::~WebServer() = default;

void WebServer::setHandlers(Handler handler, Refusal refuse)
{
    m_handler = std::move(handler);
    m_refuse = std::move(refuse);
}

bool WebServer::listenOn(quint16 port)
{
    if (isListening())
        return true;
    const auto admit = [this](qintptr descriptor) { return this->admit(descriptor); };
    const auto watch = [this](QTcpSocket *socket) { this->watch(socket); };
    QTcpServer *listener = nullptr;
    if (m_tls) {
        auto *secure = new GatedServer<QSslServer>(admit, watch);
        secure->setSslConfiguration(*m_tls);
        connect(secure, &QSslServer::startedEncryptionHandshake, this,
                [this](QSslSocket *socket) { this->watch(socket); });
        listener = secure;
    } else {
        listener = new GatedServer<QTcpServer>(admit, watch);
    }
    if (!listener->listen(QHostAddress::Any, port)) {
        m_errorString = listener->errorString();
        m_listenError = listener->serverError();
        delete listener;
        return false;
    }
    bind(listener);
    m_listener = listener;
    return true;
}

bool WebServer::isListening() const
{
    return m_listener && m_listener->isListening();
}

quint16 WebServer::port() const
{
    return isListening() ? m_listener->serverPort() : 0;
}

int WebServer::openConnections()
{
    m_sockets.removeIf([](const Connection &connection) {
        return !connection.socket
            || connection.socket->state() == QAbstractSocket::UnconnectedState;
    });
    return int(m_sockets.size());
}

bool WebServer::closesAfterAnswer(QTcpSocket *socket)
{
    const Watch *watch = Watch::of(socket);
    return watch && watch->closeAfterAnswer;
}

void WebServer::setAnswerGoesOn(QTcpSocket *socket, bool goesOn)
{
    Watch *watch = Watch::of(socket);
    if (!watch)
        return;
    watch->answerGoesOn = goesOn;
    watch->timer.start(IdleTimeoutMs);
}

bool WebServer::makeRoom(const std::function<bool(const Connection &)> &among)
{
    // The oldest idle connection goes first; failing that, the slow request
    // begun first. A WebSocket has no watch any more: it is never pushed out.
    const qint64 now = monotonicMs();
    QTcpSocket *chosen = nullptr;
    bool chosenIdle = false;
    qint64 chosenSince = 0;
    for (const Connection &connection : std::as_const(m_sockets)) {
        const Watch *watch = connection.socket ? Watch::of(connection.socket) : nullptr;
        if (!watch || !among(connection))
            continue;
        const bool idle = watch->idle();
        if (!idle && !watch->slow(now))
            continue;
        const qint64 since = idle ? watch->lastActive : watch->requestStarted;
        if (!chosen || (idle && !chosenIdle) || (idle == chosenIdle && since < chosenSince)) {
            chosen = connection.socket;
            chosenIdle = idle;
            chosenSince = since;
        }
    }
    if (!chosen)
        return false;
    chosen->abort();
    openConnections();
    return true;
}

bool WebServer::admit(qintptr descriptor)
{
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getpeername(int(descriptor), reinterpret_cast<sockaddr *>(&storage), &length) != 0) {
        resetAndClose(descriptor);
        return false;
    }
    const QHostAddress peer = plainAddress(QHostAddress(reinterpret_cast<sockaddr *>(&storage)));
    if (!isAllowedClient(peer, m_allowedClients)) {
        resetAndClose(descriptor);
        emit notAllowed(peer.toString());
        return false;
    }
    const QString client = web::clientKey(peer);
    const QString network = web::networkKey(peer);
    const auto fromClient = [&](const Connection &c) { return c.client == client; };
    const auto fromNetwork = [&](const Connection &c) { return c.network == network; };
    const auto count = [this](const auto &among) {
        openConnections();
        return std::count_if(m_sockets.cbegin(), m_sockets.cend(), among);
    };
    if ((count(fromClient) >= MaxConnectionsPerAddress && !makeRoom(fromClient))
        || (count(fromNetwork) >= MaxConnectionsPerNetwork && !makeRoom(fromNetwork))) {
        resetAndClose(descriptor);
        return false;
    }
    if (openConnections() >= MaxConnections && !makeRoom([](const Connection &) { return true; })) {
        resetAndClose(descriptor);
        if (!m_full) {
            m_full = true;
            emit full();
        }
        return false;
    }
    if (m_full) {
        m_full = false;
        emit notFull();
    }
    return true;
}

void WebServer::watch(QTcpSocket *socket)
{
    const QHostAddress peer = plainAddress(socket->peerAddress());
    m_sockets.append({socket, web::clientKey(peer), web::networkKey(peer)});
    auto *watch = new Watch(socket);
    watch->lastActive = monotonicMs();
    connect(&watch->timer, &QTimer::timeout, socket, &QAbstractSocket::abort);
    watch->timer.start(RequestTimeoutMs);
    connect(socket, &QIODevice::bytesWritten, watch, [socket, watch] {
        // A long answer's client is idle only once it stops taking it.
        if (watch->answerGoesOn)
            watch->timer.start(IdleTimeoutMs);
        if (socket->bytesToWrite() > 0)
            return;
        watch->awaitingAnswer = false;
        watch->lastActive = monotonicMs();
    });
    connect(socket, &QIODevice::readyRead, watch, [socket, watch] {
        if (!socket->isTransactionStarted()) {
            // A new request begins (Qt's server reads each in a transaction):
            // its deadline runs from here, whatever bytes come later.
            watch->requestBytes = 0;
            watch->timer.start(RequestTimeoutMs);
            watch->inRequest = true;
            watch->requestStarted = monotonicMs();
            watch->requestLineSeen = false;
            watch->closeAfterAnswer = false;
        }
        watch->lastActive = monotonicMs();
        if (!watch->requestLineSeen) {
            // Qt's request says nothing of its HTTP version: an HTTP/1.0
            // client expects the connection to end with the answer.
            const QByteArray arrived
                = socket->peek(std::min<qint64>(socket->bytesAvailable(), MaxRequestBytes));
            if (const qsizetype end = arrived.indexOf('\n'); end >= 0) {
                watch->requestLineSeen = true;
                watch->closeAfterAnswer = arrived.left(end).trimmed().endsWith("HTTP/1.0");
            }
        }
        watch->requestBytes += socket->bytesAvailable();
        if (watch->requestBytes <= MaxRequestBytes)
            return;
        // Nobody reads the rest: the answer goes out and the connection ends.
        disconnect(socket, &QIODevice::readyRead, nullptr, nullptr);
        socket->write(web::httpAnswer(
            {413, "text/plain; charset=utf-8", "Petición demasiado grande\n", {}, true}));
        socket->disconnectFromHost();
        watch->timer.start(2000);
    });
}

bool WebServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    Watch *watch = Watch::of(socket);
    if (watch) {
        watch->timer.start(IdleTimeoutMs);
        watch->inRequest = false;
        watch->awaitingAnswer = true;
        if (web::hasToken(request.value("connection"), "close"))
            watch->closeAfterAnswer = true;
    }
    const bool answered = m_handler && m_handler(request, socket);
    // A WebSocket let through is no request any more: its own limits hold.
    if (answered && watch && isWebSocketUpgrade(request))
        delete watch;
    return answered;
}

void WebServer::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    if (m_refuse)
        m_refuse(request, socket);
}

void sendAnswer(QTcpSocket *socket, const web::Answer &answer)
{
    if (!answer.close && WebServer::closesAfterAnswer(socket)) {
        web::Answer closing = answer;
        closing.close = true;
        sendAnswer(socket, closing);
        return;
    }
    socket->write(web::httpAnswer(answer));
    if (answer.close)
        socket->disconnectFromHost();
}

QByteArray pageResource(const QString &name)
{
    QFile file(QStringLiteral(":/web/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray pageTemplate(const QString &name)
{
    QByteArray page = pageResource(name);
    constexpr QByteArrayView Head = "{{cabeza:";
    const qsizetype at = page.indexOf(Head);
    const qsizetype end = at < 0 ? -1 : page.indexOf("}}", at);
    if (end < 0)
        return page;
    const QByteArray title = page.mid(at + Head.size(), end - at - Head.size());
    QByteArray head = pageResource(QStringLiteral("cabeza.html"));
    head.replace("{{titulo}}", title);
    if (head.endsWith('\n'))
        head.chop(1); // the line's own end stays
    return page.replace(at, end + 2 - at, head);
}

web::Answer userPage(const QByteArray &pageTemplate, const QString &user)
{
    QByteArray page = pageTemplate;
    page.replace("{{usuario}}", web::htmlEscaped(user).toUtf8());
    return {200, "text/html; charset=utf-8", page, {}};
}

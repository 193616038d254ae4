#include "station/web/web_remote.h"

#include "shared/core/port_advice.h"
#include "shared/core/problem_report.h"
#include "station/api/station_status.h"
#include "station/core/station_core.h"
#include "station/web/web_api.h"
#include "station/web/web_history.h"
#include "station/web/web_schedule.h"
#include "station/web/web_server.h"

#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QHttpServerRequest>
#include <QLoggingCategory>
#include <QNetworkInterface>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QWebSocket>

namespace {

// Messages that reach the station's bounds; WebSocket frames past them
// close the connection, smaller ones past MaxMessageBytes are dropped.
constexpr qint64 WebSocketHardLimit = 64 * 1024;
constexpr int SessionEnded = 4001; // the page goes back to the sign-in form
constexpr int ExpiryCheckMs = 60 * 1000;
// Open pages are pinged; one that has not answered for SilentLimitMs (a
// phone gone to sleep, a host that vanished) frees its place.
constexpr int PingMs = 30 * 1000;
constexpr qint64 SilentLimitMs = 75 * 1000;

web::Method methodOf(const QHttpServerRequest &request)
{
    switch (request.method()) {
    case QHttpServerRequest::Method::Get:
        return web::Method::Get;
    case QHttpServerRequest::Method::Post:
        return web::Method::Post;
    default:
        return web::Method::Other;
    }
}

template <typename Socket> QString peerOf(const Socket *socket)
{
    return plainAddress(socket->peerAddress()).toString();
}

const QString SignInFailed = QStringLiteral("Usuario o contraseña incorrectos");
const QString Locked = QStringLiteral("Demasiados intentos: espere un minuto");
const QString Busy = QStringLiteral("La estación está ocupada: pruebe dentro de un momento");

// How many addresses the sign-in throttle remembers; tests set fewer.
int throttleAddresses()
{
    bool ok = false;
    const int wanted = qEnvironmentVariableIntValue("LUM_WEB_THROTTLE_ADDRESSES", &ok);
    return ok && wanted > 0 ? wanted : SignInThrottle::MaxAddresses;
}

} // namespace

// One page's WebSocket, signed in as its session's user.
class WebRemote::PageLink : public QObject
{
public:
    PageLink(std::unique_ptr<QWebSocket> webSocket, const QByteArray &token, const QString &user,
             QObject *parent)
        : QObject(parent)
        , socket(webSocket.release())
        , token(token)
        , user(user)
        , address(peerOf(socket))
    {
        socket->setParent(this);
    }

    // Says it in the log the first time only.
    bool firstDrop(web::PageMessage::Kind kind) { return !std::exchange(dropped[int(kind)], true); }

    QWebSocket *socket;
    QByteArray token;
    QString user;
    QString address;
    qint64 lastHeard = 0;

private:
    std::array<bool, 5> dropped{};
};

WebRemote::WebRemote(StationCore &core, const WebRemoteSettings &settings)
    : QObject(&core)
    , m_core(core)
    , m_settings(settings)
    , m_server(new WebServer(settings.allowedClients, settings.tls, this))
    , m_history(new WebHistory(core, this))
    , m_schedule(new WebSchedule(core, this))
    , m_api(new WebApi(core, settings.usersFile, settings.metrics, *m_history, this))
    , m_throttle(throttleAddresses())
    , m_signInTemplate(pageResource(QStringLiteral("entrar.html")))
    , m_houseTemplate(pageResource(QStringLiteral("casa.html")))
{
    m_clock.start();
    // Qt's server warns of each refused WebSocket: anyone could fill
    // standard error (and the journal) with them.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.httpserver.warning=false"));
    // Checks one at a time, below the relay's priority.
    m_checks.setMaxThreadCount(1);
    m_checks.setThreadPriority(QThread::LowPriority);

    m_server->setHandlers(
        [this](const QHttpServerRequest &request, QTcpSocket *socket) {
            return answer(request, socket);
        },
        [this](const QHttpServerRequest &request, QTcpSocket *socket) { refuse(request, socket); });
    connect(m_server, &WebServer::newWebSocketConnection, this, &WebRemote::takeWebSockets);
    connect(m_server, &WebServer::notAllowed, this, [this](const QString &address) {
        // Said once per address, on standard error only, as the client link does.
        if (!m_refusedAddresses.firstTime(address))
            return;
        reportOnStderr(tr("Conexión a la página web rechazada de %1: no está entre los clientes "
                          "permitidos")
                           .arg(address));
    });
    connect(m_server, &WebServer::full, this, [this] {
        m_core.log(tr("[web] %1 conexiones abiertas: se rechazan las nuevas")
                       .arg(WebServer::MaxConnections));
    });
    connect(m_server, &WebServer::notFull, this,
            [this] { m_core.log(tr("[web] se aceptan conexiones de nuevo")); });

    // Changes that come together (an "apagar") go out as one message.
    m_pushTimer.setSingleShot(true);
    m_pushTimer.setInterval(0);
    connect(&m_pushTimer, &QTimer::timeout, this, &WebRemote::pushState);
    connect(&m_core.house(), &RoomsState::roomChanged, &m_pushTimer, qOverload<>(&QTimer::start));
    // A lost or found line is told at once: a page must not offer a house
    // that cannot hear it.
    connect(&m_core, &StationCore::serialChanged, this, &WebRemote::pushState);

    m_expiryTimer.setInterval(ExpiryCheckMs);
    connect(&m_expiryTimer, &QTimer::timeout, this, &WebRemote::expireSessions);
    m_pingTimer.setInterval(PingMs);
    connect(&m_pingTimer, &QTimer::timeout, this, &WebRemote::pingPages);
    connect(&m_listenRetry, &ListenRetry::due, this, &WebRemote::startListening);

    // --set-password writes a new file and renames it over the old one:
    // the folder says so, and the file is watched again.
    connect(&m_settingsWatch, &QFileSystemWatcher::fileChanged, this,
            &WebRemote::watchSettingsFile);
    connect(&m_settingsWatch, &QFileSystemWatcher::directoryChanged, this,
            &WebRemote::watchSettingsFile);
    watchSettingsFile();
    startListening();
}

void WebRemote::watchSettingsFile()
{
    const QString &file = m_settings.usersFile;
    if (file.isEmpty())
        return;
    const QString folder = QFileInfo(file).absolutePath();
    if (!m_settingsWatch.directories().contains(folder))
        m_settingsWatch.addPath(folder);
    if (!m_settingsWatch.files().contains(file) && QFileInfo::exists(file))
        m_settingsWatch.addPath(file);
    endSessionsOfChangedPasswords();
}

void WebRemote::endSessionsOfChangedPasswords()
{
    if (m_sessions.size() == 0)
        return;
    QHash<QString, QString> hashes; // each user's file entry read once
    const QList<SessionStore::Ended> ended = m_sessions.endChanged([&](const QString &name) {
        if (!hashes.contains(name)) {
            const UserEntry *user = findUser(name);
            hashes.insert(name, user ? m_core.users().storedHash(*user) : QString());
        }
        return hashes.value(name);
    });
    for (const SessionStore::Ended &session : ended) {
        endSessionLinks(session.token);
        m_core.log(tr("[web] la contraseña de %1 cambió: se cierra su sesión").arg(session.user));
    }
}

bool WebRemote::hostAllowed(QByteArrayView hostHeader, const QHostAddress &localAddress) const
{
    const QString host = web::hostName(hostHeader);
    if (host.isEmpty())
        return false;
    if (host == QLatin1String("localhost") || m_settings.hosts.contains(host))
        return true;
    const QHostAddress address(host);
    if (!address.isNull()) {
        if (address.isLoopback() || plainAddress(address) == plainAddress(localAddress))
            return true;
        for (const QHostAddress &own : QNetworkInterface::allAddresses())
            if (plainAddress(own) == plainAddress(address))
                return true;
        return false;
    }
    const QString own = QHostInfo::localHostName().toLower();
    return host == own || host == own + QLatin1String(".local");
}

WebRemote::~WebRemote()
{
    m_checks.clear();
    m_checks.waitForDone();
    // The pages' WebSockets go before the server, which holds the sockets
    // under them, and while the list they leave is still here.
    qDeleteAll(std::exchange(m_links, {}));
    delete m_server;
}

bool WebRemote::isListening() const
{
    return m_server->isListening();
}

quint16 WebRemote::port() const
{
    return m_server->port();
}

void WebRemote::startListening()
{
    const quint16 port = m_settings.port;
    const QString scheme = m_server->secure() ? QStringLiteral("https") : QStringLiteral("http");
    switch (m_listenRetry.after(m_server->listenOn(port))) {
    case ListenRetry::Outcome::ListeningAgain:
        m_core.reportProblem(tr("La página web ya se escucha en el puerto %1").arg(port));
        [[fallthrough]];
    case ListenRetry::Outcome::Listening:
        m_core.log(tr("[web] página en el puerto %1 (%2)").arg(port).arg(scheme));
        return;
    case ListenRetry::Outcome::StillFailing:
        return; // said once already
    case ListenRetry::Outcome::Failed:
        break;
    }
    const QString advice = listenAdvice(port, m_server->listenError(), QStringLiteral("--web-port"),
                                        QStringLiteral("[web] port"));
    m_core.reportProblem(
        tr("No se puede escuchar la página web en el puerto %1: %2; %3se intentará de nuevo")
            .arg(port)
            .arg(m_server->errorString(),
                 advice.isEmpty() ? QString() : advice + QStringLiteral("; ")));
}

bool WebRemote::answer(const QHttpServerRequest &request, QTcpSocket *socket)
{
    const web::Route route = web::routeFor(methodOf(request), request.url().path());
    const bool ownHost = hostAllowed(request.value("host"), socket->localAddress());
    if (!request.value("cookie").isEmpty())
        endSessionsOfChangedPasswords();
    // An upgrade gets no answer here: let through, or refused by refuse().
    if (isWebSocketUpgrade(request))
        return ownHost && route == web::Route::Socket && upgradeAllowed(request);

    const QString address = peerOf(socket);
    const auto plain = [](int status, const QString &text) {
        return web::Answer{status, "text/plain; charset=utf-8", text.toUtf8() + '\n', {}, true};
    };
    if (!ownHost) {
        send(socket,
             plain(421,
                   tr("Esta estación no atiende a ese nombre; si es suyo, añádalo "
                      "a [web] hosts")));
        return true;
    }
    if (WebApi::handles(request.url().path())) {
        m_api->answer(request, web::clientKey(plainAddress(socket->peerAddress())), socket,
                      replyTo(socket));
        return true;
    }
    switch (route) {
    case web::Route::Home: {
        const QString user = m_sessions.use(web::sessionToken(request.value("cookie")), now());
        send(socket, user.isEmpty() ? signInPage(200, {}) : housePage(user));
        break;
    }
    case web::Route::StyleSheet:
        send(socket,
             {200, "text/css; charset=utf-8", pageResource(QStringLiteral("casa.css")), {}});
        break;
    case web::Route::Script:
        send(socket, pageScript(QStringLiteral("casa.js")));
        break;
    case web::Route::SignIn:
        signIn(request, socket, address);
        break;
    case web::Route::SignOut:
        signOut(request, socket, address);
        break;
    case web::Route::SessionCheck: {
        const bool live
            = !m_sessions.use(web::sessionToken(request.value("cookie")), now()).isEmpty();
        send(socket, {live ? 204 : 401, {}, {}, {}});
        break;
    }
    case web::Route::Socket:
        send(socket, plain(400, tr("Aquí solo se abre un WebSocket")));
        break;
    case web::Route::LineState:
        if (!viewUser(request, socket, false).isEmpty())
            send(socket,
                 {200, "application/json; charset=utf-8", web::serialLineJson(serialLine()), {}});
        break;
    case web::Route::LineScript:
        send(socket, pageScript(QStringLiteral("linea.js")));
        break;
    case web::Route::MethodNotAllowed:
        send(socket, plain(405, tr("Método no permitido")));
        break;
    case web::Route::NotFound:
        if (!answerHistory(request, socket) && !answerSchedule(request, socket))
            send(socket, plain(404, tr("No existe")));
        break;
    }
    return true;
}

QString WebRemote::viewUser(const QHttpServerRequest &request, QTcpSocket *socket, bool page)
{
    const QString user = m_sessions.use(web::sessionToken(request.value("cookie")), now());
    if (user.isEmpty())
        // Signed out: a view goes to the sign-in form, the rest is refused.
        send(socket,
             page ? web::Answer{303, "text/plain; charset=utf-8", {}, {{"Location", "/"}}}
                  : web::Answer{401, "text/plain; charset=utf-8", "Sin sesión\n", {}});
    return user;
}

std::function<void(const web::Answer &)> WebRemote::replyTo(QTcpSocket *socket)
{
    return [this, socket = QPointer<QTcpSocket>(socket)](const web::Answer &answer) {
        if (socket)
            send(socket, answer);
    };
}

bool WebRemote::answerHistory(const QHttpServerRequest &request, QTcpSocket *socket)
{
    const WebHistory::Request asked
        = WebHistory::requestFor(methodOf(request), request.url().path());
    if (asked == WebHistory::Request::None)
        return false;
    const QString user = viewUser(request, socket, asked == WebHistory::Request::Page);
    if (!user.isEmpty())
        m_history->answer(asked, QUrlQuery(request.url()), user, socket, replyTo(socket));
    return true;
}

bool WebRemote::answerSchedule(const QHttpServerRequest &request, QTcpSocket *socket)
{
    const WebSchedule::Request asked
        = WebSchedule::requestFor(methodOf(request), request.url().path());
    if (asked == WebSchedule::Request::None)
        return false;
    const QString user = viewUser(request, socket, asked == WebSchedule::Request::Page);
    if (user.isEmpty())
        return true;
    if (WebSchedule::changes(asked)) {
        // The same checks as the sign-in form's: from the page, as a form, small.
        const auto refuse = [this, socket](int status, const QString &text) {
            send(socket, {status, "text/plain; charset=utf-8", text.toUtf8() + '\n', {}});
            return true;
        };
        if (!formFromOwnPage(request))
            return refuse(403, tr("Formulario de otra página: no se acepta"));
        if (!web::isMediaType(request.value("content-type"), "application/x-www-form-urlencoded"))
            return refuse(415, tr("Se espera un formulario"));
        if (request.body().size() > web::MaxFormBytes)
            return refuse(413, tr("Formulario demasiado grande"));
    }
    m_schedule->answer(asked, request.body(), user, replyTo(socket));
    return true;
}

void WebRemote::refuse(const QHttpServerRequest &request, QTcpSocket *socket)
{
    const bool socketPath
        = web::routeFor(methodOf(request), request.url().path()) == web::Route::Socket;
    socket->write(web::httpAnswer(
        {socketPath ? 403 : 404,
         "text/plain; charset=utf-8",
         socketPath ? tr("Sin sesión, o desde otra página").toUtf8() + '\n' : "No existe\n",
         {},
         true}));
}

bool WebRemote::formFromOwnPage(const QHttpServerRequest &request) const
{
    return web::isFormFromOwnPage(request.value("origin"), request.value("sec-fetch-site"),
                                  request.value("host"), m_server->secure());
}

bool WebRemote::upgradeAllowed(const QHttpServerRequest &request)
{
    return web::isOwnOrigin(request.value("origin"), request.value("host"), m_server->secure())
        && !m_sessions.use(web::sessionToken(request.value("cookie")), now()).isEmpty();
}

void WebRemote::send(QTcpSocket *socket, const web::Answer &answer)
{
    if (!answer.close && WebServer::closesAfterAnswer(socket)) {
        web::Answer closing = answer;
        closing.close = true;
        send(socket, closing);
        return;
    }
    socket->write(web::httpAnswer(answer));
    if (answer.close)
        socket->disconnectFromHost();
}

web::Answer WebRemote::signInPage(int status, const QString &notice) const
{
    QByteArray page = m_signInTemplate;
    page.replace("{{aviso}}", web::htmlEscaped(notice).toUtf8());
    return {status, "text/html; charset=utf-8", page, {}};
}

web::Answer WebRemote::housePage(const QString &user) const
{
    return userPage(m_houseTemplate, user);
}

void WebRemote::signIn(const QHttpServerRequest &request, QTcpSocket *socket,
                       const QString &address)
{
    // A form from another site never signs anyone in (nor out).
    if (!formFromOwnPage(request)) {
        send(socket, signInPage(403, tr("Formulario de otra página: no se acepta")));
        return;
    }
    if (!web::isMediaType(request.value("content-type"), "application/x-www-form-urlencoded")) {
        send(socket, signInPage(415, tr("Escriba el usuario y la contraseña")));
        return;
    }
    if (request.body().size() > web::MaxFormBytes) {
        send(socket, signInPage(413, tr("Formulario demasiado grande")));
        return;
    }
    const std::optional<web::SignInForm> form = web::readSignInForm(request.body());
    if (!form) {
        send(socket, signInPage(400, tr("Escriba el usuario y la contraseña")));
        return;
    }
    const QString client = web::clientKey(plainAddress(socket->peerAddress()));
    // A newcomer (no failure on record) may queue past the usual bound, and
    // an address someone signed in from further still.
    const int bound = m_throttle.signedInFrom(client) ? MaxChecksInFlightForSignedIn
        : m_throttle.knows(client)                    ? MaxChecksInFlight
                                                      : MaxChecksInFlightForNewcomers;
    if (m_throttle.checksInFlight() >= bound) {
        web::Answer busy = signInPage(503, Busy);
        busy.headers.append(web::retryAfter(1000));
        send(socket, busy);
        return;
    }
    const UserEntry *user = findUser(form->user);
    // Every name is an account as typed, a user's or not: an unknown one
    // backs off exactly as a real one does, and none tells which exist.
    const QString account = form->user;
    const auto tooMany = [&](const QString &notice) {
        web::Answer answer = signInPage(429, notice);
        answer.headers.append(web::retryAfter(m_throttle.waitMs(client, account, now())));
        send(socket, answer);
    };
    switch (m_throttle.admit(client, account, now())) {
    case SignInThrottle::Gate::Open:
        break;
    case SignInThrottle::Gate::Locked:
        tooMany(Locked);
        return;
    case SignInThrottle::Gate::Busy:
        tooMany(tr("Ya se comprueba otro intento desde esta dirección: espere"));
        return;
    case SignInThrottle::Gate::Waiting:
        tooMany(tr("Demasiados intentos con ese usuario: espere un poco"));
        return;
    }

    const int id = ++m_lastPendingId;
    m_pending.insert(id, {socket, address, client, account, user});
    // Every name costs one check, an unknown one against a hash of the
    // same strength, so that the answer's time tells nothing either.
    const UserDirectory directory = m_core.users();
    m_checks.start([this, id, directory, user, password = form->password] {
        QString checkedHash;
        const PasswordVerdict verdict = user
            ? directory.checkPassword(*user, password, &checkedHash)
            : checkPassword(password, UserTable.front().defaultPasswordHash);
        QMetaObject::invokeMethod(
            this, [this, id, verdict, checkedHash] { finishSignIn(id, verdict, checkedHash); },
            Qt::QueuedConnection);
    });
}

void WebRemote::finishSignIn(int id, const PasswordVerdict &verdict, const QString &checkedHash)
{
    const PendingSignIn pending = m_pending.take(id);
    const bool factory = pending.user && m_core.users().hasFactoryPassword(*pending.user);
    const bool right = pending.user && verdict.match == PasswordVerdict::Matches;
    const bool matches = right && !factory;
    const bool locks = m_throttle.finish(pending.client, pending.account, matches, now());
    const QString name = pending.user ? pending.user->loginName.toString() : QString();

    if (verdict.match == PasswordVerdict::Damaged)
        m_core.reportProblem(verdict.damage);
    if (matches) {
        SessionStore::Ended pushedOut;
        const QByteArray token = m_sessions.open(name, checkedHash, now(), &pushedOut);
        endSessionLinks(pushedOut.token);
        m_expiryTimer.start();
        m_core.log(tr("[web] %1 entró desde %2").arg(name, pending.address));
        if (pending.socket)
            send(pending.socket,
                 {303,
                  "text/plain; charset=utf-8",
                  {},
                  {{"Location", "/"},
                   {"Set-Cookie", web::sessionCookie(token, m_server->secure())}}});
        return;
    }

    QString notice = SignInFailed;
    int status = 401;
    if (!pending.user) {
        m_core.log(tr("[web] usuario desconocido desde %1").arg(pending.address));
    } else if (factory && right) {
        // Only who knows the factory password learns that it is one.
        m_core.log(tr("[web] %1 tiene la contraseña de fábrica: no entra desde %2")
                       .arg(name, pending.address));
        notice = tr("%1 tiene todavía la contraseña de fábrica, que no sirve desde la red; "
                    "cámbiela con lumstation --set-password %1")
                     .arg(name);
        status = 403;
    } else {
        m_core.log(tr("[web] contraseña incorrecta para %1 desde %2").arg(name, pending.address));
    }
    if (locks) {
        m_core.reportProblem(tr("Demasiados intentos de entrar en la página desde %1: se "
                                "bloquea un minuto")
                                 .arg(pending.address));
        notice = Locked;
        status = 429;
    }
    if (!pending.socket)
        return;
    web::Answer answer = signInPage(status, notice);
    if (status == 429)
        answer.headers.append(web::retryAfter(m_throttle.waitMs(pending.client, now())));
    send(pending.socket, answer);
}

void WebRemote::signOut(const QHttpServerRequest &request, QTcpSocket *socket,
                        const QString &address)
{
    if (!formFromOwnPage(request)) {
        send(socket, signInPage(403, tr("Formulario de otra página: no se acepta")));
        return;
    }
    const QByteArray token = web::sessionToken(request.value("cookie"));
    const QString user = m_sessions.use(token, now());
    if (!user.isEmpty()) {
        m_sessions.close(token);
        endSessionLinks(token);
        m_core.log(tr("[web] %1 salió desde %2").arg(user, address));
    }
    send(socket,
         {303,
          "text/plain; charset=utf-8",
          {},
          {{"Location", "/"}, {"Set-Cookie", web::sessionCookie({}, m_server->secure())}}});
}

void WebRemote::takeWebSockets()
{
    while (m_server->hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> socket = m_server->nextPendingWebSocketConnection();
        if (!socket)
            break;
        // Checked again: Qt lets an upgrade through on any route it answered.
        const QNetworkRequest request = socket->request();
        const QByteArray token = web::sessionToken(request.rawHeader("Cookie"));
        const QString user = m_sessions.use(token, now());
        if (socket->requestUrl().path() != QLatin1String("/ws") || user.isEmpty()
            || !hostAllowed(request.rawHeader("Host"), socket->localAddress())
            || !web::isOwnOrigin(socket->origin().toUtf8(), request.rawHeader("Host"),
                                 m_server->secure())) {
            socket->abort();
            continue;
        }
        socket->setMaxAllowedIncomingFrameSize(WebSocketHardLimit);
        socket->setMaxAllowedIncomingMessageSize(WebSocketHardLimit);
        auto *link = new PageLink(std::move(socket), token, user, this);
        link->lastHeard = now();
        m_links.append(link);
        if (!m_pingTimer.isActive())
            m_pingTimer.start();
        connect(link->socket, &QWebSocket::pong, link, [this, link] { link->lastHeard = now(); });
        connect(link->socket, &QWebSocket::textMessageReceived, link,
                [this, link](const QString &message) {
                    link->lastHeard = now();
                    onPageMessage(link, message.toUtf8());
                });
        connect(link->socket, &QWebSocket::binaryMessageReceived, link,
                [this, link](const QByteArray &) {
                    if (link->firstDrop(web::PageMessage::Kind::UnknownType))
                        m_core.log(tr("[web] %1 (%2): mensaje binario descartado")
                                       .arg(link->user, link->address));
                });
        connect(link->socket, &QWebSocket::disconnected, link, [this, link] { dropLink(link); });
        link->socket->sendTextMessage(houseMessage());
    }
}

void WebRemote::onPageMessage(PageLink *link, QByteArrayView message)
{
    using Kind = web::PageMessage::Kind;
    const web::PageMessage read = web::readPageMessage(message);
    if (read.kind == Kind::Command) {
        if (m_sessions.use(link->token, now()).isEmpty()) {
            endSessionLinks(link->token);
            return;
        }
        if (!m_core.serialOpen()) {
            m_core.log(tr("[web] %1 (%2): «%3» no se envió: el puerto serie %4 no está abierto")
                           .arg(link->user, link->address, read.text, m_core.serialDevice()));
            tellRefused(link, read.text, web::Refusal::SerialClosed);
            return;
        }
        // The core says what became of the command in its counters (and
        // its log): refused by the line's full queue, or a write that failed.
        const StationCounters &counters = m_core.counters();
        const qint64 refusedBefore = counters.refused;
        const qint64 failedBefore = counters.serialWriteFailures;
        m_core.obey({WayIn::Web, link->user}, ParseLightCommand(read.text));
        if (counters.refused != refusedBefore)
            tellRefused(link, read.text, web::Refusal::QueueFull);
        else if (counters.serialWriteFailures != failedBefore)
            tellRefused(link, read.text, web::Refusal::SerialClosed);
        return;
    }
    if (!link->firstDrop(read.kind))
        return;
    const QString what = read.kind == Kind::TooLong ? tr("mensaje de más de 1 KiB")
        : read.kind == Kind::UnknownType            ? tr("mensaje de tipo desconocido")
                                                    : tr("mensaje no válido");
    m_core.log(tr("[web] %1 (%2): %3 descartado").arg(link->user, link->address, what));
}

void WebRemote::dropLink(PageLink *link)
{
    m_links.removeOne(link);
    link->deleteLater();
    if (m_links.isEmpty())
        m_pingTimer.stop();
}

void WebRemote::pingPages()
{
    const QList<PageLink *> links = m_links; // an abort drops one at once
    for (PageLink *link : links) {
        if (now() - link->lastHeard > SilentLimitMs)
            link->socket->abort();
        else
            link->socket->ping();
    }
}

QString WebRemote::houseMessage() const
{
    std::array<bool, RoomCount> lit{};
    for (RoomId room : m_core.house().litRooms())
        lit[static_cast<int>(room)] = true;
    return QString::fromUtf8(web::stateMessage(lit, serialLine()));
}

web::SerialLine WebRemote::serialLine() const
{
    const bool open = m_core.serialOpen();
    return {open, m_core.serialDevice(),
            open ? tr("El puerto serie %1 funciona: las órdenes llegan a la casa")
                       .arg(m_core.serialDevice())
                 : serialClosedMessage(m_core)};
}

void WebRemote::tellRefused(PageLink *link, const QString &command, web::Refusal reason)
{
    const QString text = reason == web::Refusal::SerialClosed
        ? tr("No se envió «%1»: el puerto serie %2 no está abierto")
              .arg(command, m_core.serialDevice())
        : tr("No se envió «%1»: ya esperan %2 órdenes para el puerto serie; toque más despacio")
              .arg(command)
              .arg(PacedLine::Capacity);
    link->socket->sendTextMessage(QString::fromUtf8(web::refusedMessage(command, reason, text)));
}

void WebRemote::pushState()
{
    m_pushTimer.stop(); // what it would send goes now
    const QString message = houseMessage();
    const QList<PageLink *> links = m_links; // a failed send may drop one meanwhile
    for (PageLink *link : links)
        link->socket->sendTextMessage(message);
}

void WebRemote::endSessionLinks(const QByteArray &token)
{
    if (token.isEmpty())
        return;
    const QList<PageLink *> links = m_links; // a close may drop one meanwhile
    for (PageLink *link : links)
        if (link->token == token)
            link->socket->close(QWebSocketProtocol::CloseCode(SessionEnded),
                                tr("Sesión terminada"));
}

void WebRemote::expireSessions()
{
    for (const SessionStore::Ended &ended : m_sessions.expire(now())) {
        endSessionLinks(ended.token);
        m_core.log(tr("[web] la sesión de %1 caducó").arg(ended.user));
    }
    if (m_sessions.size() == 0)
        m_expiryTimer.stop();
}

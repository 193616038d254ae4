#include "station/web/web_remote.h"

#include "shared/core/port_advice.h"
#include "shared/core/problem_report.h"
#include "station/core/station_core.h"
#include "station/web/page_files.h"
#include "station/web/page_socket.h"
#include "station/web/web_api.h"
#include "station/web/web_history.h"
#include "station/web/web_schedule.h"
#include "station/web/web_server.h"
#include "station/web/web_sign_in.h"

#include <QHostInfo>
#include <QHttpServerRequest>
#include <QLoggingCategory>
#include <QNetworkInterface>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QWebSocket>

namespace {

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

web::Answer plain(int status, const QString &text, bool close)
{
    return {status, "text/plain; charset=utf-8", text.toUtf8() + '\n', {}, close};
}

} // namespace

WebRemote::WebRemote(StationCore &core, const WebRemoteSettings &settings,
                     const StationStatus &status, ScheduleBookFollower *schedule, AwaySwitch *away)
    : QObject(&core)
    , m_core(core)
    , m_settings(settings)
    , m_server(WebServer::make(settings.allowedClients, settings.tls, this))
    , m_signIn(new WebSignIn(core, settings.usersFile, settings.tls.has_value(), this))
    , m_pageSocket(new PageSocket(core, *m_signIn, this))
    , m_history(new WebHistory(core, this))
    , m_schedule(new WebSchedule(core, schedule, away, this))
    , m_api(new WebApi(core, status, settings.usersFile, settings.metrics, *m_history, this))
{
    // Qt's server warns of each refused WebSocket: anyone could fill
    // standard error (and the journal) with them.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.httpserver.warning=false"));
    // The pages' templates, read once.
    m_templates.insert(QStringLiteral("casa.html"), pageTemplate(QStringLiteral("casa.html")));
    for (const web::RouteRow &row : web::RouteTable)
        if (row.file.endsWith(u".html"))
            m_templates.insert(row.file.toString(), pageTemplate(row.file.toString()));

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

    connect(m_signIn, &WebSignIn::sessionEnded, m_pageSocket, &PageSocket::endSessionLinks);
    connect(&m_listenRetry, &ListenRetry::due, this, &WebRemote::startListening);
    startListening();
}

WebRemote::~WebRemote()
{
    // The sign-in checks finish first; the pages' WebSockets go before the
    // server, which holds the sockets under them.
    delete m_signIn;
    delete m_pageSocket;
    delete m_server;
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

bool WebRemote::upgradeAllowed(const QHttpServerRequest &request)
{
    return web::isOwnOrigin(request.value("origin"), request.value("host"), m_server->secure())
        && !m_signIn->userOf(request).isEmpty();
}

bool WebRemote::answer(const QHttpServerRequest &request, QTcpSocket *socket)
{
    const web::RouteMatch match = web::findRoute(methodOf(request), request.url().path());
    const bool ownHost = hostAllowed(request.value("host"), socket->localAddress());
    if (!request.value("cookie").isEmpty())
        m_signIn->endSessionsOfChangedPasswords();
    // An upgrade gets no answer here: let through, or refused by refuse().
    if (isWebSocketUpgrade(request))
        return ownHost && match.route == web::Route::Socket && upgradeAllowed(request);

    if (!ownHost) {
        sendAnswer(socket,
                   plain(421,
                         tr("Esta estación no atiende a ese nombre; si es suyo, añádalo "
                            "a [web] hosts"),
                         true));
        return true;
    }
    answerRoute(match, request, socket);
    return true;
}

void WebRemote::answerRoute(const web::RouteMatch &match, const QHttpServerRequest &request,
                            QTcpSocket *socket)
{
    using web::Route;
    const Route route = match.route;
    switch (route) {
    case Route::NotFound:
        return sendAnswer(socket, plain(404, tr("No existe"), true));
    case Route::Health:
    case Route::Api:
    case Route::Metrics:
        // The API checks its tokens itself, and answers its methods.
        return m_api->answer(request, web::clientKey(plainAddress(socket->peerAddress())), socket,
                             replyTo(socket));
    case Route::Socket:
        // Its session is checked at the upgrade.
        return sendAnswer(socket, plain(400, tr("Aquí solo se abre un WebSocket"), true));
    default:
        break;
    }

    QString user;
    if (match.caller == web::Caller::Session) {
        user = viewUser(request, socket, web::isViewPage(route));
        if (user.isEmpty())
            return;
    }
    if (route == Route::MethodNotAllowed)
        // A view's paths tell only a signed-in user; the page's tell anyone.
        return sendAnswer(socket, plain(405, tr("Método no permitido"), user.isEmpty()));
    if (!match.row->file.isEmpty())
        return sendAnswer(socket, fileAnswer(match.row->file, request, user));
    for (WebView *view : {static_cast<WebView *>(m_history), static_cast<WebView *>(m_schedule)})
        if (view->answers(route))
            return answerView(*view, *match.row, request, user, socket);

    const QString address = plainAddress(socket->peerAddress()).toString();
    switch (route) {
    case Route::Home: {
        const QString signedIn = m_signIn->userOf(request);
        sendAnswer(socket,
                   signedIn.isEmpty()
                       ? m_signIn->signInPage(200, {})
                       : userPage(m_templates.value(QStringLiteral("casa.html")), signedIn));
        break;
    }
    case Route::SignIn:
        m_signIn->signIn(request, socket, address);
        break;
    case Route::SignOut:
        m_signIn->signOut(request, socket, address);
        break;
    case Route::SessionCheck:
        sendAnswer(socket, {m_signIn->userOf(request).isEmpty() ? 401 : 204, {}, {}, {}});
        break;
    case Route::LineState:
        sendAnswer(socket,
                   {200,
                    "application/json; charset=utf-8",
                    web::serialLineJson(PageSocket::serialLine(m_core)),
                    {}});
        break;
    default:
        // Every route of the table is answered above.
        sendAnswer(socket, plain(404, tr("No existe"), true));
        break;
    }
}

web::Answer WebRemote::fileAnswer(QStringView file, const QHttpServerRequest &request,
                                  const QString &user) const
{
    if (file.endsWith(u".html"))
        return userPage(m_templates.value(file.toString()), user);
    return web::pageFile(file, request.value("accept-encoding"), request.value("if-none-match"))
        .value_or(plain(404, tr("No existe"), true));
}

void WebRemote::answerView(WebView &view, const web::RouteRow &row,
                           const QHttpServerRequest &request, const QString &user,
                           QTcpSocket *socket)
{
    if (row.method == web::Method::Post) {
        // A change: the same checks as the sign-in form's, from the page, as a form, small.
        const auto refuse = [socket](int status, const QString &text) {
            sendAnswer(socket, plain(status, text, false));
        };
        if (!m_signIn->formFromOwnPage(request))
            return refuse(403, tr("Formulario de otra página: no se acepta"));
        if (!web::isMediaType(request.value("content-type"), "application/x-www-form-urlencoded"))
            return refuse(415, tr("Se espera un formulario"));
        if (request.body().size() > web::MaxFormBytes)
            return refuse(413, tr("Formulario demasiado grande"));
    }
    view.answer({row.route, QUrlQuery(request.url()), request.body(), user, socket},
                replyTo(socket));
}

QString WebRemote::viewUser(const QHttpServerRequest &request, QTcpSocket *socket, bool page)
{
    const QString user = m_signIn->userOf(request);
    if (user.isEmpty())
        // Signed out: a view goes to the sign-in form, the rest is refused.
        sendAnswer(socket,
                   page ? web::Answer{303, "text/plain; charset=utf-8", {}, {{"Location", "/"}}}
                        : web::Answer{401, "text/plain; charset=utf-8", "Sin sesión\n", {}});
    return user;
}

std::function<void(const web::Answer &)> WebRemote::replyTo(QTcpSocket *socket)
{
    return [socket = QPointer<QTcpSocket>(socket)](const web::Answer &answer) {
        if (socket)
            sendAnswer(socket, answer);
    };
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
        const QString user = m_signIn->userOf(token);
        if (socket->requestUrl().path() != QLatin1String("/ws") || user.isEmpty()
            || !hostAllowed(request.rawHeader("Host"), socket->localAddress())
            || !web::isOwnOrigin(socket->origin().toUtf8(), request.rawHeader("Host"),
                                 m_server->secure())) {
            socket->abort();
            continue;
        }
        m_pageSocket->take(std::move(socket), token, user);
    }
}

#include "station/web/web_sign_in.h"

#include "station/core/station_core.h"
#include "station/web/web_server.h"

#include <QFileInfo>
#include <QHttpServerRequest>
#include <QTcpSocket>

namespace {

constexpr int ExpiryCheckMs = 60 * 1000;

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

WebSignIn::WebSignIn(StationCore &core, const QString &usersFile, bool secure, QObject *parent)
    : QObject(parent)
    , m_core(core)
    , m_usersFile(usersFile)
    , m_secure(secure)
    , m_throttle(throttleAddresses())
    , m_signInTemplate(pageTemplate(QStringLiteral("entrar.html")))
{
    m_clock.start();
    // Checks one at a time, below the relay's priority.
    m_checks.setMaxThreadCount(1);
    m_checks.setThreadPriority(QThread::LowPriority);

    m_expiryTimer.setInterval(ExpiryCheckMs);
    connect(&m_expiryTimer, &QTimer::timeout, this, &WebSignIn::expireSessions);
    // --set-password writes a new file and renames it over the old one:
    // the folder says so, and the file is watched again.
    connect(&m_settingsWatch, &QFileSystemWatcher::fileChanged, this,
            &WebSignIn::watchSettingsFile);
    connect(&m_settingsWatch, &QFileSystemWatcher::directoryChanged, this,
            &WebSignIn::watchSettingsFile);
    watchSettingsFile();
}

WebSignIn::~WebSignIn()
{
    m_checks.clear();
    m_checks.waitForDone();
}

QString WebSignIn::userOf(const QByteArray &token)
{
    return m_sessions.use(token, now());
}

QString WebSignIn::userOf(const QHttpServerRequest &request)
{
    return userOf(web::sessionToken(request.value("cookie")));
}

void WebSignIn::watchSettingsFile()
{
    const QString &file = m_usersFile;
    if (file.isEmpty())
        return;
    const QString folder = QFileInfo(file).absolutePath();
    if (!m_settingsWatch.directories().contains(folder))
        m_settingsWatch.addPath(folder);
    if (!m_settingsWatch.files().contains(file) && QFileInfo::exists(file))
        m_settingsWatch.addPath(file);
    endSessionsOfChangedPasswords();
}

void WebSignIn::endSessionsOfChangedPasswords()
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
        emit sessionEnded(session.token);
        m_core.log(tr("[web] la contraseña de %1 cambió: se cierra su sesión").arg(session.user));
    }
}

bool WebSignIn::formFromOwnPage(const QHttpServerRequest &request) const
{
    return web::isFormFromOwnPage(request.value("origin"), request.value("sec-fetch-site"),
                                  request.value("host"), m_secure);
}

web::Answer WebSignIn::signInPage(int status, const QString &notice) const
{
    QByteArray page = m_signInTemplate;
    page.replace("{{aviso}}", web::htmlEscaped(notice).toUtf8());
    return {status, "text/html; charset=utf-8", page, {}};
}

void WebSignIn::signIn(const QHttpServerRequest &request, QTcpSocket *socket,
                       const QString &address)
{
    // A form from another site never signs anyone in (nor out).
    if (!formFromOwnPage(request)) {
        sendAnswer(socket, signInPage(403, tr("Formulario de otra página: no se acepta")));
        return;
    }
    if (!web::isMediaType(request.value("content-type"), "application/x-www-form-urlencoded")) {
        sendAnswer(socket, signInPage(415, tr("Escriba el usuario y la contraseña")));
        return;
    }
    if (request.body().size() > web::MaxFormBytes) {
        sendAnswer(socket, signInPage(413, tr("Formulario demasiado grande")));
        return;
    }
    const std::optional<web::SignInForm> form = web::readSignInForm(request.body());
    if (!form) {
        sendAnswer(socket, signInPage(400, tr("Escriba el usuario y la contraseña")));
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
        sendAnswer(socket, busy);
        return;
    }
    const UserEntry *user = findUser(form->user);
    // Every name is an account as typed, a user's or not: an unknown one
    // backs off exactly as a real one does, and none tells which exist.
    const QString account = form->user;
    const auto tooMany = [&](const QString &notice) {
        web::Answer answer = signInPage(429, notice);
        answer.headers.append(web::retryAfter(m_throttle.waitMs(client, account, now())));
        sendAnswer(socket, answer);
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

void WebSignIn::finishSignIn(int id, const PasswordVerdict &verdict, const QString &checkedHash)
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
        emit sessionEnded(pushedOut.token);
        m_expiryTimer.start();
        m_core.log(tr("[web] %1 entró desde %2").arg(name, pending.address));
        if (pending.socket)
            sendAnswer(pending.socket,
                       {303,
                        "text/plain; charset=utf-8",
                        {},
                        {{"Location", "/"}, {"Set-Cookie", web::sessionCookie(token, m_secure)}}});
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
    sendAnswer(pending.socket, answer);
}

void WebSignIn::signOut(const QHttpServerRequest &request, QTcpSocket *socket,
                        const QString &address)
{
    if (!formFromOwnPage(request)) {
        sendAnswer(socket, signInPage(403, tr("Formulario de otra página: no se acepta")));
        return;
    }
    const QByteArray token = web::sessionToken(request.value("cookie"));
    const QString user = m_sessions.use(token, now());
    if (!user.isEmpty()) {
        m_sessions.close(token);
        emit sessionEnded(token);
        m_core.log(tr("[web] %1 salió desde %2").arg(user, address));
    }
    sendAnswer(socket,
               {303,
                "text/plain; charset=utf-8",
                {},
                {{"Location", "/"}, {"Set-Cookie", web::sessionCookie({}, m_secure)}}});
}

void WebSignIn::expireSessions()
{
    for (const SessionStore::Ended &ended : m_sessions.expire(now())) {
        emit sessionEnded(ended.token);
        m_core.log(tr("[web] la sesión de %1 caducó").arg(ended.user));
    }
    if (m_sessions.size() == 0)
        m_expiryTimer.stop();
}

#include "station/api/local_commands.h"

#include "station/api/station_status.h"
#include "station/core/away_switch.h"
#include "station/core/station_core.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QTimer>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("local", text);
}

QByteArray errorAnswer(const QString &message)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("error"), message}})
               .toJson(QJsonDocument::Compact)
        + '\n';
}

QJsonObject awayJson(const AwaySwitch &away)
{
    QJsonArray rooms;
    for (RoomId room : away.rooms())
        rooms << roomEntry(room).roomCode.toString();
    return {{QStringLiteral("on"), away.isOn()}, {QStringLiteral("rooms"), rooms}};
}

QString userName()
{
    const passwd *user = ::getpwuid(::geteuid());
    return user ? QFile::decodeName(user->pw_name) : QString::number(::geteuid());
}

} // namespace

LocalCommandServer::LocalCommandServer(StationCore &core, const StationStatus &status,
                                       AwaySwitch *away)
    : QObject(&core)
    , m_core(core)
    , m_status(status)
    , m_away(away)
{
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    m_server.setMaxPendingConnections(MaxConnections);
    connect(&m_server, &QLocalServer::newConnection, this, &LocalCommandServer::takeConnections);
    QString why;
    const QString path = socketPath(core.options().tcpPort, &why);
    if (path.isEmpty()) {
        m_core.reportProblem(tr("No se puede atender lumstation --send: %1").arg(why));
        return;
    }
    if (!m_server.listen(path) && m_server.serverError() == QAbstractSocket::AddressInUseError) {
        // A station that ended without cleaning up leaves its socket: nobody
        // answers on it, and it may go. One that answers is left alone.
        QLocalSocket probe;
        probe.connectToServer(path);
        if (probe.waitForConnected(200)) {
            m_core.reportProblem(
                tr("Otra estación atiende ya lumstation --send en %1: esta no").arg(path));
            return;
        }
        QLocalServer::removeServer(path);
        m_server.listen(path);
    }
    if (!m_server.isListening())
        m_core.reportProblem(tr("No se puede atender lumstation --send en %1: %2")
                                 .arg(path, m_server.errorString()));
}

namespace {

// A folder only this user may enter: the user's, a folder, no way in for
// anyone else.
bool isPrivateFolder(const QString &path)
{
    struct stat status = {};
    return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &status) == 0
        && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() && (status.st_mode & 077) == 0;
}

// Qt's folder when no other is there, /tmp/runtime-USER, made here (when
// make is set) as Qt would make it, so that Qt never warns, in English,
// that it chose it. Anyone may have made it first: it is used only when it
// is this user's, private.
QString ownTemporaryFolder(bool make)
{
    const QString folder = QDir::tempPath() + QStringLiteral("/runtime-") + userName();
    if (make)
        ::mkdir(QFile::encodeName(folder).constData(), 0700);
    return isPrivateFolder(folder) ? folder : QString();
}

} // namespace

QStringList LocalCommandServer::runtimeFolders()
{
    // The station listens in the first; a client looks in each, so that
    // one run from cron or su - (another XDG_RUNTIME_DIR, or none) finds
    // the station of the user's service, which listens in /run/user/UID.
    QStringList folders;
    if (const QString named = QDir::cleanPath(qEnvironmentVariable("XDG_RUNTIME_DIR"));
        !qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && isPrivateFolder(named))
        folders << named;
    if (const QString own = QStringLiteral("/run/user/%1").arg(::geteuid());
        !folders.contains(own) && isPrivateFolder(own))
        folders << own;
    if (const QString temporary = ownTemporaryFolder(folders.isEmpty());
        !temporary.isEmpty() && !folders.contains(temporary))
        folders << temporary;
    return folders;
}

QString LocalCommandServer::runtimeFolder(QString *why)
{
    const QStringList folders = runtimeFolders();
    if (folders.isEmpty() && why)
        *why = tr("no hay carpeta propia para su socket: XDG_RUNTIME_DIR no vale o no está "
                  "definida, no existe /run/user/%1 y %2 es de otro usuario o no es una "
                  "carpeta privada. Defina XDG_RUNTIME_DIR con una carpeta suya, igual para la "
                  "estación y para lumstation --send, --status y --away (por ejemplo: mkdir -m "
                  "700 ~/.lumstation-run; export XDG_RUNTIME_DIR=~/.lumstation-run)")
                   .arg(::geteuid())
                   .arg(QDir::tempPath() + QStringLiteral("/runtime-") + userName());
    return folders.value(0);
}

QString LocalCommandServer::socketPath(quint16 tcpPort, QString *why)
{
    const QString folder = runtimeFolder(why);
    return folder.isEmpty() ? QString() : socketIn(folder, tcpPort);
}

QString LocalCommandServer::socketIn(const QString &folder, quint16 tcpPort)
{
    return folder + QStringLiteral("/lumstation-%1.sock").arg(tcpPort);
}

QString LocalCommandServer::noStationAnswers(quint16 tcpPort, const QStringList &triedPaths)
{
    // The stations of this user that do answer, on other ports: a station
    // started with --port is asked with the same --port.
    QStringList answering;
    QList<quint16> ports;
    const QRegularExpression name(QStringLiteral("^lumstation-(\\d+)\\.sock$"));
    for (const QString &folder : runtimeFolders())
        for (const QString &file : QDir(folder).entryList({QStringLiteral("lumstation-*.sock")},
                                                          QDir::System | QDir::Files, QDir::Name)) {
            const auto match = name.match(file);
            const quint16 port = match.captured(1).toUShort();
            const QString path = socketIn(folder, port);
            if (!match.hasMatch() || port == 0 || triedPaths.contains(path))
                continue;
            QLocalSocket probe;
            probe.connectToServer(path);
            if (!probe.waitForConnected(200))
                continue; // left by a station that ended
            answering << tr("la del puerto %1 (%2)").arg(port).arg(path);
            ports << port;
        }
    const QString none
        = tr("no hay ninguna estación en marcha en el puerto %1 para este usuario (nadie atiende "
             "en %2)")
              .arg(tcpPort)
              .arg(triedPaths.join(tr(" ni en ")));
    if (answering.isEmpty())
        return none
            + tr(": arránquela con lumstation o lumstation --headless; si se arrancó con otro "
                 "puerto (--port), nómbrelo aquí también con --port");
    return none
        + tr(". Sí atiende%1 %2: nombre su puerto con --port, por ejemplo lumstation --port %3 "
             "--status")
              .arg(answering.size() > 1 ? QStringLiteral("n") : QString(), answering.join(u", "))
              .arg(ports.first());
}

void LocalCommandServer::takeConnections()
{
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        if (m_open >= MaxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++m_open;
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            --m_open;
            socket->deleteLater();
        });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { answer(socket); });
        QTimer::singleShot(RequestTimeoutMs, socket, [socket] { socket->abort(); });
        if (socket->bytesAvailable() > 0)
            answer(socket);
    }
}

void LocalCommandServer::answer(QLocalSocket *socket)
{
    if (socket->property("answered").toBool()) {
        socket->readAll();
        return;
    }
    const QByteArray arrived = socket->peek(MaxRequestBytes + 1);
    const qsizetype end = arrived.indexOf('\n');
    if (end < 0 && arrived.size() <= MaxRequestBytes)
        return; // the rest is on its way
    socket->readAll();
    socket->setProperty("answered", true);
    socket->write(end < 0 ? errorAnswer(tr("Petición demasiado larga: ninguna orden tiene más de "
                                           "%1 caracteres")
                                            .arg(LongestCommand))
                          : answerTo(arrived.left(end)));
    socket->disconnectFromServer();
}

QByteArray LocalCommandServer::answerTo(const QByteArray &request)
{
    QJsonObject reply;
    if (request == "status") {
        reply.insert(QStringLiteral("house"), m_status.houseJson(houseLights(m_core)));
        reply.insert(QStringLiteral("health"), healthJson(m_status.health()));
    } else if (request.startsWith("send ")) {
        const QByteArray text = request.mid(5);
        const LightCommand command = ParseLightCommand(QLatin1StringView(text));
        if (command.kind == CommandKind::Unrecognized)
            return errorAnswer(tr("«%1» no es una orden de luz (ba, aba, c1, ac1, …, apagar)")
                                   .arg(QString::fromLatin1(text).left(LongestCommand + 1)));
        if (!m_core.serialOpen())
            return errorAnswer(serialClosedMessage(m_core));
        const RoomLightsNow after = lightsAfter(houseLights(m_core), command);
        m_core.obey({WayIn::Local, {}}, command);
        reply.insert(QStringLiteral("house"), m_status.houseJson(after));
    } else if (request == "away" || request.startsWith("away ")) {
        AwaySwitch *away = m_away;
        if (!away)
            return errorAnswer(tr("esta estación no tiene modo ausente: necesita un almacén de la "
                                  "casa en el que escribir ([house] store o --store)"));
        if (request.startsWith("away on ")) {
            QString error;
            const auto rooms = roomsFromCodes(QString::fromLatin1(request.mid(8)), error);
            if (!rooms)
                return errorAnswer(error);
            away->start(*rooms);
        } else if (request == "away off") {
            away->stop();
        } else if (request != "away") {
            return errorAnswer(
                tr("Petición no válida: «away on HABITACIONES», «away off» o «away»"));
        }
        reply.insert(QStringLiteral("away"), awayJson(*away));
    } else {
        return errorAnswer(tr("Petición no válida: «send ORDEN», «status» o «away …»"));
    }
    return QJsonDocument(reply).toJson(QJsonDocument::Compact) + '\n';
}

#include "station/commands/station_client.h"

#include "shared/core/problem_report.h"
#include "shared/core/rooms.h"
#include "station/api/local_commands.h"
#include "station/api/station_status.h"
#include "station/schedule/station_away.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>

#include <cstdio>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("local", text);
}

// The station's answer to one request line, or an error of the client's own.
QJsonObject exchange(const QByteArray &request, quint16 tcpPort, QString &error)
{
    if (LocalCommandServer::runtimeFolder(&error).isEmpty())
        return {};
    // Every folder where a station of this user may listen, the station's own first.
    QStringList paths;
    for (const QString &folder : LocalCommandServer::runtimeFolders())
        paths << LocalCommandServer::socketIn(folder, tcpPort);
    QLocalSocket socket;
    for (const QString &path : paths) {
        socket.connectToServer(path);
        if (socket.waitForConnected(2000))
            break;
        socket.abort();
    }
    if (socket.state() != QLocalSocket::ConnectedState) {
        error = LocalCommandServer::noStationAnswers(tcpPort, paths);
        return {};
    }
    socket.write(request);
    QByteArray answer;
    QElapsedTimer clock;
    clock.start();
    while (!answer.contains('\n') && clock.elapsed() < 10000
           && socket.state() == QLocalSocket::ConnectedState) {
        socket.waitForReadyRead(500);
        answer += socket.readAll();
    }
    answer += socket.readAll();
    const QJsonObject reply = QJsonDocument::fromJson(answer.trimmed()).object();
    if (reply.isEmpty())
        error = tr("la estación no respondió a tiempo");
    else if (reply.contains(QStringLiteral("error")))
        error = reply.value(QStringLiteral("error")).toString();
    return reply;
}

QString awayText(const QJsonObject &away)
{
    if (!away.value(QStringLiteral("on")).toBool())
        return tr("Modo ausente: desactivado\n");
    QStringList rooms;
    for (const QJsonValue &code : away.value(QStringLiteral("rooms")).toArray())
        rooms << code.toString();
    return tr("Modo ausente: activado para %1\n").arg(rooms.join(u','));
}

int print(const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stdout);
    return 0;
}

} // namespace

int sendToStation(const QString &text, quint16 tcpPort)
{
    if (ParseLightCommand(text).kind == CommandKind::Unrecognized) {
        reportOnStderr(tr("«%1» no es una orden de luz (ba, aba, c1, ac1, …, apagar)").arg(text));
        return 1;
    }
    QString error;
    const QJsonObject reply = exchange("send " + text.toLatin1() + '\n', tcpPort, error);
    if (!error.isEmpty()) {
        reportOnStderr(error);
        return 1;
    }
    return print(houseText(reply.value(QStringLiteral("house")).toObject()));
}

int askStationStatus(quint16 tcpPort)
{
    QString error;
    const QJsonObject reply = exchange("status\n", tcpPort, error);
    if (!error.isEmpty()) {
        reportOnStderr(error);
        return 1;
    }
    return print(houseText(reply.value(QStringLiteral("house")).toObject())
                 + healthText(reply.value(QStringLiteral("health")).toObject()));
}

int askStationAway(const QString &action, const QString &rooms, quint16 tcpPort)
{
    QByteArray request = "away";
    if (action == u"on") {
        QString error;
        if (!roomsFromCodes(rooms, error)) {
            reportOnStderr(error);
            return 1;
        }
        request += " on " + rooms.toLatin1();
    } else if (action == u"off") {
        request += " off";
    }
    QString error;
    const QJsonObject reply = exchange(request + '\n', tcpPort, error);
    if (!error.isEmpty()) {
        reportOnStderr(error);
        return 1;
    }
    return print(awayText(reply.value(QStringLiteral("away")).toObject()));
}

#include "station/web/web_api.h"

#include "station/api/station_status.h"
#include "station/core/station_core.h"
#include "station/store/house_history.h"
#include "station/web/web_history.h"

#include <QDateTime>
#include <QFile>
#include <QHttpServerRequest>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QUrlQuery>

#include <unistd.h>

namespace {

const QString Unauthorised = QStringLiteral("Hace falta un token válido");

web::Answer json(int status, const QJsonObject &body, web::Headers headers = {})
{
    return {status, "application/json; charset=utf-8",
            QJsonDocument(body).toJson(QJsonDocument::Compact) + '\n', std::move(headers)};
}

web::Answer failure(int status, const QString &message, web::Headers headers = {})
{
    return json(status, {{QStringLiteral("error"), message}}, std::move(headers));
}

web::Answer methodNotAllowed(QByteArrayView allowed)
{
    return failure(405, WebApi::tr("Método no permitido: aquí vale %1").arg(allowed.toByteArray()),
                   {{"Allow", allowed.toByteArray()}});
}

// The token of an "Authorization: Bearer TOKEN" header; empty for any other.
QByteArray bearerToken(QByteArrayView header)
{
    constexpr QByteArrayView Scheme = "Bearer ";
    if (header.size() <= Scheme.size()
        || header.first(Scheme.size()).compare(Scheme, Qt::CaseInsensitive) != 0)
        return {};
    return header.sliced(Scheme.size()).toByteArray();
}

qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    return statm.readAll().split(' ').value(1).toLongLong() * ::sysconf(_SC_PAGESIZE);
}

} // namespace

WebApi::WebApi(StationCore &core, const StationStatus &status, const QString &settingsFile,
               bool metrics, WebHistory &history, QObject *parent)
    : QObject(parent)
    , m_core(core)
    , m_status(status)
    , m_history(history)
    , m_tokens(settingsFile)
    , m_metrics(metrics)
{
    m_clock.start();
}

void WebApi::answer(const QHttpServerRequest &request, const QString &client, QTcpSocket *socket,
                    const Reply &reply)
{
    std::optional<HistoryFilter> history;
    const web::Answer now = respond(request, client, history);
    if (!history)
        return reply(now);
    // The store's failures come as plain text: said here as every API error is.
    m_history.changes(*history, socket, [reply](const web::Answer &answer) {
        reply(answer.status == 200
                  ? answer
                  : failure(answer.status, QString::fromUtf8(answer.body).trimmed()));
    });
}

web::Answer WebApi::respond(const QHttpServerRequest &request, const QString &client,
                            std::optional<HistoryFilter> &history)
{
    const QString path = request.url().path();
    const bool get = request.method() == QHttpServerRequest::Method::Get;
    if (path == u"/metrics") {
        if (!m_metrics)
            return failure(404,
                           tr("Las métricas están apagadas: se encienden con [web] "
                              "metrics=true en los ajustes y arrancando de nuevo la estación "
                              "(se leen al arrancar)"));
        return get ? metrics() : methodNotAllowed("GET");
    }
    if (path == u"/api/health") {
        if (!get)
            return methodNotAllowed("GET");
        const StationHealth health = m_status.health();
        return json(health.ok() ? 200 : 503, healthJson(health));
    }

    // Everything else needs a token, checked before anything of the request
    // is looked at. A valid one always passes; bad ones are throttled per
    // address, and said in the log (summarised: they may come by the
    // thousand, from anywhere).
    const QString name = m_tokens.nameOf(bearerToken(request.value("authorization")));
    if (name.isEmpty()) {
        const qint64 now = m_clock.elapsed();
        if (m_throttle.admit(client, now) != SignInThrottle::Gate::Open)
            return failure(429, tr("Demasiados tokens no válidos: espere un minuto"),
                           {web::retryAfter(m_throttle.waitMs(client, now))});
        const bool locks = m_throttle.finish(client, false, now);
        if (m_badTokens.note(QStringLiteral("api"), [this](qint64 more) {
                m_core.log(tr("[api] %1 tokens no válidos más en el último minuto").arg(more));
            }))
            m_core.log(tr("[api] token no válido desde %1").arg(client));
        if (locks)
            m_core.reportProblem(
                tr("Demasiados tokens no válidos en la API desde %1: se bloquea un minuto")
                    .arg(client));
        return failure(401, Unauthorised, {{"WWW-Authenticate", "Bearer"}});
    }
    // A valid token starts the address's count again, but lifts no lock:
    // the bad tokens from there still wait their minute.
    if (m_throttle.admit(client, m_clock.elapsed()) == SignInThrottle::Gate::Open)
        m_throttle.finish(client, true, m_clock.elapsed());
    const web::Answer answer = authorised(request, name, history);
    m_tokens.noteUse(name); // after the command, if any, has left
    return answer;
}

web::Answer WebApi::authorised(const QHttpServerRequest &request, const QString &tokenName,
                               std::optional<HistoryFilter> &history)
{
    const QString path = request.url().path();
    const QHttpServerRequest::Method method = request.method();
    const bool get = method == QHttpServerRequest::Method::Get;

    enum class Route { House, History, Command, Room, Description, None } route = Route::None;
    QByteArrayView allowed;
    if (path == u"/api/house") {
        route = Route::House;
        allowed = "GET";
    } else if (path == u"/api/history") {
        route = Route::History;
        allowed = "GET";
    } else if (path == u"/api/openapi.json") {
        route = Route::Description;
        allowed = "GET";
    } else if (path == u"/api/command") {
        route = Route::Command;
        allowed = "POST";
    } else if (path.startsWith(u"/api/rooms/")) {
        route = Route::Room;
        allowed = "PUT";
    }
    if (route == Route::None)
        return failure(404, tr("No existe"));
    if (method
        != (allowed == "GET"        ? QHttpServerRequest::Method::Get
                : allowed == "POST" ? QHttpServerRequest::Method::Post
                                    : QHttpServerRequest::Method::Put))
        return methodNotAllowed(allowed);
    if (get && !request.body().isEmpty())
        return failure(400, tr("Una petición GET no lleva cuerpo"));

    if (route == Route::House)
        return json(200, m_status.houseJson(houseLights(m_core)));
    if (route == Route::History) {
        const QUrlQuery query(request.url());
        QString error;
        history = readHistoryFilter(query.queryItemValue(QStringLiteral("since")),
                                    query.queryItemValue(QStringLiteral("until")),
                                    query.queryItemValue(QStringLiteral("room")),
                                    query.queryItemValue(QStringLiteral("format")), true, u"",
                                    QDateTime::currentMSecsSinceEpoch(), error);
        return history ? web::Answer{} : failure(400, error);
    }
    if (route == Route::Description) {
        QFile description(QStringLiteral(":/web/openapi.json"));
        description.open(QIODevice::ReadOnly);
        return {200, "application/json; charset=utf-8", description.readAll(), {}};
    }

    std::optional<RoomId> room;
    if (route == Route::Room) {
        const QString code = path.mid(qsizetype(sizeof "/api/rooms/" - 1));
        room = roomOfCode(code);
        if (!room)
            return failure(
                404, tr("No existe la habitación «%1» (%2)").arg(code.left(16), roomCodeList()));
    }
    if (!web::isMediaType(request.value("content-type"), "application/json"))
        return failure(415, tr("El cuerpo va en JSON: Content-Type: application/json"));
    if (request.body().size() > MaxBodyBytes)
        return failure(413, tr("Cuerpo de más de %1 bytes").arg(MaxBodyBytes));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(request.body(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return failure(400, tr("El cuerpo no es un objeto JSON"));
    // Which of two values would count is nobody's guess: neither does.
    if (web::hasDuplicateKeys(request.body()))
        return failure(400, tr("El cuerpo repite una clave: escriba cada una una sola vez"));
    const QJsonObject body = document.object();

    if (room) {
        const QJsonValue lit = body.value(QStringLiteral("lit"));
        if (body.size() != 1 || !lit.isBool())
            return failure(400, tr("Se espera {\"lit\": true} o {\"lit\": false}"));
        return command({lit.toBool() ? CommandKind::RoomOn : CommandKind::RoomOff, *room},
                       tokenName);
    }
    const QJsonValue text = body.value(QStringLiteral("text"));
    if (body.size() != 1 || !text.isString())
        return failure(400, tr("Se espera {\"text\": \"c1\"}, con una orden de luz"));
    const LightCommand light = ParseLightCommand(text.toString());
    if (light.kind == CommandKind::Unrecognized)
        return failure(400,
                       tr("«%1» no es una orden de luz (ba, aba, c1, ac1, …, apagar)")
                           .arg(text.toString().left(LongestCommand + 1)));
    return command(light, tokenName);
}

web::Answer WebApi::command(const LightCommand &light, const QString &tokenName)
{
    if (!m_core.serialOpen())
        return failure(503, serialClosedMessage(m_core));
    const RoomLightsNow after = lightsAfter(houseLights(m_core), light);
    m_core.obey({WayIn::Api, tokenName}, light);
    return json(200, m_status.houseJson(after));
}

web::Answer WebApi::metrics() const
{
    const StationCounters &counters = m_core.counters();
    QByteArray text;
    const auto metric = [&text](QByteArrayView name, QByteArrayView type, QByteArrayView help) {
        text += "# HELP " + name.toByteArray() + ' ' + help.toByteArray() + "\n# TYPE "
            + name.toByteArray() + ' ' + type.toByteArray() + '\n';
    };
    metric("lum_commands_relayed_total", "counter",
           "Light commands written to the serial line, by the way they came in.");
    for (auto it = counters.relayed.cbegin(); it != counters.relayed.cend(); ++it)
        text += "lum_commands_relayed_total{way=\"" + it.key().toUtf8() + "\"} "
            + QByteArray::number(it.value()) + '\n';
    metric("lum_commands_refused_total", "counter",
           "Light commands refused because the serial line's queue was full.");
    text += "lum_commands_refused_total " + QByteArray::number(counters.refused) + '\n';
    metric("lum_serial_write_failures_total", "counter", "Failed writes to the serial line.");
    text += "lum_serial_write_failures_total " + QByteArray::number(counters.serialWriteFailures)
        + '\n';
    metric("lum_serial_reconnects_total", "counter",
           "Times the serial line came back after it was lost.");
    text += "lum_serial_reconnects_total " + QByteArray::number(counters.serialReconnects) + '\n';
    metric("lum_serial_up", "gauge", "1 while the serial line is open.");
    text += "lum_serial_up " + QByteArray(m_core.serialOpen() ? "1" : "0") + '\n';
    metric("lum_tcp_client_connected", "gauge", "1 while a remote client holds the TCP link.");
    text += "lum_tcp_client_connected " + QByteArray(m_core.clientConnected() ? "1" : "0") + '\n';
    metric("lum_uptime_seconds", "gauge", "Seconds since the station started.");
    text += "lum_uptime_seconds " + QByteArray::number(m_clock.elapsed() / 1000) + '\n';
    metric("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
    text += "process_resident_memory_bytes " + QByteArray::number(residentBytes()) + '\n';
    return {200, "text/plain; version=0.0.4; charset=utf-8", text, {}};
}

// The HTTP API for scripts and monitors, on the web page's port (its TLS,
// allowed clients and limits): JSON in and out, under /api/, and /metrics,
// which the route table (web_routes.h) sends here whatever their method.
//
//   GET  /api/health        200 while the serial line is open, 503 when not
//   GET  /api/house         the ten rooms
//   POST /api/command       {"text":"c1"}: any light command
//   PUT  /api/rooms/CODE    {"lit":true}
//   GET  /api/history       ?since=&until=&room=&format=csv|json: the changes,
//                           as lumstation --history gives them (JSON unless asked)
//   GET  /api/openapi.json  this API described (OpenAPI 3)
//   GET  /metrics           Prometheus' text format, when [web] metrics=true
//
// Every /api/ call but the health check needs "Authorization: Bearer TOKEN"
// (lumstation --token create NAME). A missing, malformed or unknown token
// gets the same 401, and counts against the address as a failed sign-in on
// the page does (SignInThrottle): past its bound, 429 (with Retry-After) for
// a minute, to bad tokens only: a valid one always passes. Bad tokens are
// logged, the first whole and then a count a minute. Commands go through
// the core as "api NAME"; no token is ever logged. A body is JSON
// (Content-Type application/json, with parameters or none) and names each
// key once.
#pragma once

#include "station/api/api_tokens.h"
#include "station/core/line_summary.h"
#include "station/web/sign_in_throttle.h"
#include "station/web/web_protocol.h"

#include <QElapsedTimer>
#include <QObject>

#include <functional>

class QHttpServerRequest;
class QTcpSocket;
class StationCore;
class StationStatus;
class WebHistory;
struct HistoryFilter;

class WebApi : public QObject
{
    Q_OBJECT

public:
    static constexpr qsizetype MaxBodyBytes = 1024;
    static constexpr int BadTokenSummaryMs = 60 * 1000;

    using Reply = std::function<void(const web::Answer &)>;

    // status: the house and the health as the API tells them; history:
    // runs the history's queries off the event loop.
    WebApi(StationCore &core, const StationStatus &status, const QString &settingsFile,
           bool metrics, WebHistory &history, QObject *parent);

    // Answers now, or when the history's query is done; the history itself
    // is written onto the socket as it is read. client: the address as the
    // throttle counts it (web::clientKey).
    void answer(const QHttpServerRequest &request, const QString &client, QTcpSocket *socket,
                const Reply &reply);

private:
    // The answer; or, with history set, none yet: the history's query is to run.
    web::Answer respond(const QHttpServerRequest &request, const QString &client,
                        std::optional<HistoryFilter> &history);
    web::Answer authorised(const QHttpServerRequest &request, const QString &tokenName,
                           std::optional<HistoryFilter> &history);
    web::Answer command(const LightCommand &command, const QString &tokenName);
    web::Answer metrics() const;

    StationCore &m_core;
    const StationStatus &m_status;
    WebHistory &m_history;
    ApiTokens m_tokens;
    bool m_metrics;
    SignInThrottle m_throttle;
    LineSummary m_badTokens{BadTokenSummaryMs};
    QElapsedTimer m_clock; // since the API opened, with the station
};

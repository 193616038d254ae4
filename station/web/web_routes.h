// Every path the web port answers, in one table: the page, its views (the
// history, the schedules), the HTTP API, its health check and the metrics;
// for each, the method it is asked with and who may call it. What a request
// is comes from here alone, before anything of it is looked at further.
#pragma once

#include <QStringView>

namespace web {

enum class Method { Get, Post, Other, Any };

// Who may call a route: anyone (the route answers a stranger itself, as the
// home page does with the sign-in form), a signed-in user of the page (a
// session cookie), or a script with an API token.
enum class Caller { Anyone, Session, Token };

enum class Route {
    Home,          // GET /: the house, or the sign-in form
    StyleSheet,    // GET /casa.css
    Script,        // GET /casa.js
    SignIn,        // POST /entrar
    SignOut,       // POST /salir
    SessionCheck,  // GET /sesion: 204 while the session lasts, 401 after
    LineState,     // GET /linea: the serial line to the house, as JSON
    LineScript,    // GET /linea.js: shows it on the views without the WebSocket
    SessionScript, // GET /sesion.js: the session check and the station's answers, for every script
    Icon,          // GET /favicon.ico
    Socket,        // GET /ws: the WebSocket
    // The views: a page, its script and the figures it reads.
    HistoryPage,    // GET /historial
    HistoryScript,  // GET /historial.js
    Charts,         // GET /chart.min.js (Debian's Chart.js, compiled in)
    HistoryData,    // GET /historial/datos?dia=YYYY-MM-DD: the view's figures, JSON
    HistoryCsv,     // GET /historial.csv?desde=...&hasta=...: the changes
    SchedulePage,   // GET /horarios
    ScheduleScript, // GET /horarios.js
    ScheduleData,   // GET /horarios/datos: the entries, the away mode, JSON
    ScheduleSave,   // POST /horarios/guardar: adds an entry, or changes (or switches) one
    ScheduleRemove, // POST /horarios/borrar
    ScheduleAway,   // POST /horarios/ausente: the away mode on (with its rooms) or off
    // The HTTP API, which answers each of its methods itself.
    Health,  // /api/health
    Api,     // /api and /api/...
    Metrics, // /metrics
    NotFound,
    MethodNotAllowed
};

// What a known path answers to a method it has no row for.
enum class OtherMethods {
    Refused,         // 405 at once
    RefusedToCaller, // 405 to its caller; a stranger is answered as a caller would be
    Unknown          // 404, as a path that is none
};

struct RouteRow
{
    Method method;
    QStringView path; // ending in "/*": every path under it
    Route route;
    Caller caller;
    // The compiled-in file it answers with (":/web/NAME"), a page's template
    // for a ".html"; empty when the route makes its answer. The other files
    // hold nothing of the house: whoever asks gets them, compressed and
    // tagged (page_files.h).
    QStringView file;
    OtherMethods otherMethods;
};

struct RouteMatch
{
    Route route = Route::NotFound;
    Caller caller = Caller::Anyone;
    const RouteRow *row = nullptr; // the path's row; none for NotFound
};

namespace table {
using M = Method;
using R = Route;
using C = Caller;
using O = OtherMethods;

// Read in order: the first row of the path and method decides.
inline constexpr RouteRow Rows[] = {
    // The page: the house, or the sign-in form.
    {M::Get, u"/", R::Home, C::Anyone, {}, O::Refused},
    {M::Get, u"/casa.css", R::StyleSheet, C::Anyone, u"casa.css", O::Refused},
    {M::Get, u"/casa.js", R::Script, C::Anyone, u"casa.js", O::Refused},
    {M::Post, u"/entrar", R::SignIn, C::Anyone, {}, O::Refused},
    {M::Post, u"/salir", R::SignOut, C::Anyone, {}, O::Refused},
    {M::Get, u"/sesion", R::SessionCheck, C::Anyone, {}, O::Refused},
    // Only an upgrade is asked for a session; any other request is told
    // what the path is for.
    {M::Get, u"/ws", R::Socket, C::Session, {}, O::Refused},
    {M::Get, u"/linea", R::LineState, C::Session, {}, O::Refused},
    {M::Get, u"/linea.js", R::LineScript, C::Anyone, u"linea.js", O::Refused},
    {M::Get, u"/sesion.js", R::SessionScript, C::Anyone, u"sesion.js", O::Refused},
    // The station's icon, a PNG at the address every browser asks.
    {M::Get, u"/favicon.ico", R::Icon, C::Anyone, u"favicon.png", O::Refused},
    // The history's view.
    {M::Get, u"/historial", R::HistoryPage, C::Session, u"historial.html", O::Unknown},
    {M::Get, u"/historial.js", R::HistoryScript, C::Anyone, u"historial.js", O::Unknown},
    {M::Get, u"/chart.min.js", R::Charts, C::Anyone, u"chart.min.js", O::Unknown},
    {M::Get, u"/historial/datos", R::HistoryData, C::Session, {}, O::Unknown},
    {M::Get, u"/historial.csv", R::HistoryCsv, C::Session, {}, O::Unknown},
    // The schedules' view.
    {M::Get, u"/horarios", R::SchedulePage, C::Session, {}, O::RefusedToCaller},
    {M::Get, u"/horarios.js", R::ScheduleScript, C::Anyone, u"horarios.js", O::RefusedToCaller},
    {M::Get, u"/horarios/datos", R::ScheduleData, C::Session, {}, O::RefusedToCaller},
    {M::Post, u"/horarios/guardar", R::ScheduleSave, C::Session, {}, O::RefusedToCaller},
    {M::Post, u"/horarios/borrar", R::ScheduleRemove, C::Session, {}, O::RefusedToCaller},
    {M::Post, u"/horarios/ausente", R::ScheduleAway, C::Session, {}, O::RefusedToCaller},
    // The HTTP API and the monitors' paths: each method is the API's to answer.
    {M::Any, u"/api/health", R::Health, C::Anyone, {}, O::Refused},
    {M::Any, u"/api", R::Api, C::Token, {}, O::Refused},
    {M::Any, u"/api/*", R::Api, C::Token, {}, O::Refused},
    {M::Any, u"/metrics", R::Metrics, C::Anyone, {}, O::Refused},
};
} // namespace table
inline constexpr const auto &RouteTable = table::Rows;

// Whether a route is a view's page: a stranger is sent to the sign-in form
// rather than refused.
inline bool isViewPage(Route route)
{
    return route == Route::HistoryPage || route == Route::SchedulePage;
}

RouteMatch findRoute(Method method, QStringView path);
inline Route routeFor(Method method, QStringView path)
{
    return findRoute(method, path).route;
}

} // namespace web

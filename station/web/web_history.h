// The page's "Historial" view: a day's timeline of each room, the hours
// lit per room and day over the last 7 and 30 days, the energy when
// [house] watts are given, and the changes as a CSV download (the same as
// lumstation --history --format csv).
//
// The store is read on a worker thread of its own, with its own read-only
// connections, so the event loop that relays the commands never waits for
// a query; the answer comes back to this object's thread.
#pragma once

#include "station/store/house_history.h"
#include "station/web/web_protocol.h"

#include <QObject>
#include <QStringView>
#include <QThreadPool>

#include <functional>

class QUrlQuery;
class StationCore;

class WebHistory : public QObject
{
    Q_OBJECT

public:
    enum class Request {
        None,   // not the history's
        Page,   // GET /historial
        Script, // GET /historial.js
        Charts, // GET /chart.min.js (Debian's Chart.js, compiled in)
        Data,   // GET /historial/datos?dia=YYYY-MM-DD: the view's figures, JSON
        Csv     // GET /historial.csv?desde=...&hasta=...: the changes
    };
    static Request requestFor(web::Method method, QStringView path);

    WebHistory(StationCore &core, QObject *parent);
    ~WebHistory() override;

    // Answers a signed-in user's request, now or when its query is done.
    void answer(Request request, const QUrlQuery &query, const QString &user,
                std::function<void(const web::Answer &)> reply);
    // The filter's changes (GET /api/history), when the query is done; a
    // failure as plain text.
    void changes(const HistoryFilter &filter, std::function<void(const web::Answer &)> reply);

private:
    void query(std::function<web::Answer()> work, std::function<void(const web::Answer &)> reply);

    StationCore &m_core;
    QByteArray m_pageTemplate;
    // Last, so that its queries are finished before the rest goes.
    QThreadPool m_queries;
};

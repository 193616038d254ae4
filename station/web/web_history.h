// The page's "Historial" view: a day's timeline of each room, the hours
// lit per room and day over the last 7 and 30 days, the energy when
// [house] watts are given, and the changes as a CSV download (the same as
// lumstation --history --format csv).
//
// The store is read on a worker thread of its own, with its own read-only
// connections, so the event loop that relays the commands never waits for
// a query; the answer comes back to this object's thread. The changes
// (here and GET /api/history) are read a page at a time on that thread and
// written onto the connection as each is ready, the next page read only
// once the connection has taken most of the last: a year of them never
// sits whole in memory nor holds the event loop. An answer of one page is
// sent whole, with its length; a longer one in chunks (to the connection's
// close for a client that asked for it to close, or spoke HTTP/1.0).
// Whatever is refused (no store, one that cannot be read) is refused
// before the first byte; a store that fails midway cuts the connection with
// a reset, so that an incomplete answer is never taken for a whole one.
#pragma once

#include "station/store/house_history.h"
#include "station/web/web_protocol.h"
#include "station/web/web_view.h"

#include <QObject>
#include <QStringView>
#include <QThreadPool>

#include <functional>

class QTcpSocket;
class QUrlQuery;
class StationCore;

class WebHistory : public WebView
{
    Q_OBJECT

public:
    WebHistory(StationCore &core, QObject *parent);
    ~WebHistory() override;

    // GET /historial/datos and /historial.csv
    bool answers(web::Route route) const override;
    // Answers when its query is done. The changes are written onto the
    // socket; anything else goes to reply.
    void answer(const ViewRequest &request, Reply reply) override;
    // The filter's changes (GET /api/history) onto the socket as they are
    // read; a refusal, or an answer of one page, to reply (a failure as
    // plain text).
    void changes(const HistoryFilter &filter, QTcpSocket *socket,
                 std::function<void(const web::Answer &)> reply);

    // Runs work on the queries' thread, and what it gives back on this
    // object's thread (unless this object is gone).
    void offTheLoop(std::function<std::function<void()>()> work);

private:
    void query(std::function<web::Answer()> work, std::function<void(const web::Answer &)> reply);
    void stream(const HistoryFilter &filter, QTcpSocket *socket, const web::Answer &head,
                std::function<void(const web::Answer &)> reply);

    StationCore &m_core;
    // Last, so that its queries are finished before the rest goes.
    QThreadPool m_queries;
};

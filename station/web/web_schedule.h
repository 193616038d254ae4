// The page's "Horarios" view: the house's schedule with each entry's next
// run, a form to add and edit entries, and the away mode's switch and rooms.
//
// Entries are read from the station's running schedule (no query); a
// change is checked here, written to the store on a worker thread of its
// own, then read back by the station and logged under the user's name
// ("[web tobiel] horario 'jardín' añadido"). Changes come as forms from
// the station's own page only, with a session, within web::MaxFormBytes.
#pragma once

#include "station/web/web_protocol.h"

#include <QObject>
#include <QStringView>
#include <QThreadPool>

#include <functional>

class ScheduleBook;
class StationCore;

class WebSchedule : public QObject
{
    Q_OBJECT

public:
    enum class Request {
        None,        // not the schedule's
        WrongMethod, // one of its paths, with another method
        Page,        // GET /horarios
        Script,      // GET /horarios.js
        Data,        // GET /horarios/datos: the entries, the away mode, JSON
        Save,        // POST /horarios/guardar: adds an entry, or changes (or switches) "antes"
        Remove,      // POST /horarios/borrar
        Away         // POST /horarios/ausente: the away mode on (with its rooms) or off
    };
    static Request requestFor(web::Method method, QStringView path);
    static bool changes(Request request) { return request >= Request::Save; }

    WebSchedule(StationCore &core, QObject *parent);
    ~WebSchedule() override;

    // Answers a signed-in user's request, now or once the store is written.
    // body: the form of a change, already known to come from the page.
    void answer(Request request, const QByteArray &body, const QString &user,
                std::function<void(const web::Answer &)> reply);

private:
    // The entries, their next runs and the away mode, as the view reads them.
    web::Answer data() const;
    void save(const QHash<QByteArray, QString> &form, const QString &user,
              std::function<void(const web::Answer &)> reply);
    web::Answer away(const QHash<QByteArray, QString> &form, const QString &user);
    // Runs the change on the store, then reads the entries back as the
    // user's doing and replies with data().
    void write(std::function<bool(ScheduleBook &)> change, const QString &user,
               std::function<void(const web::Answer &)> reply);

    StationCore &m_core;
    QByteArray m_pageTemplate;
    // Last, so that its writes are finished before the rest goes.
    QThreadPool m_writes;
};

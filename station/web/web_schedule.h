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
#include "station/web/web_view.h"

#include <QObject>
#include <QStringView>
#include <QThreadPool>

#include <functional>

class AwaySwitch;
class ScheduleBook;
class ScheduleBookFollower;
class StationCore;

class WebSchedule : public WebView
{
    Q_OBJECT

public:
    // schedule: the station's, none when it runs none (no store to keep
    // it); away: its away mode, none when it has none.
    WebSchedule(StationCore &core, ScheduleBookFollower *schedule, AwaySwitch *away,
                QObject *parent);
    ~WebSchedule() override;

    // GET /horarios/datos and the changes' POSTs
    bool answers(web::Route route) const override;
    // Answers now, or once the store is written.
    void answer(const ViewRequest &request, Reply reply) override;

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
    ScheduleBookFollower *m_follower;
    AwaySwitch *m_away;
    QByteArray m_pageTemplate;
    // Last, so that its writes are finished before the rest goes.
    QThreadPool m_writes;
};

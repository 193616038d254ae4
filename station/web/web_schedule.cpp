#include "station/web/web_schedule.h"

#include "station/core/away_switch.h"
#include "station/core/station_core.h"
#include "station/schedule/schedule_book.h"
#include "station/schedule/schedule_runner.h"
#include "station/web/web_server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

namespace {

web::Answer plain(int status, const QString &text)
{
    return {status, "text/plain; charset=utf-8", text.toUtf8() + '\n', {}};
}

QString noSchedule()
{
    return QObject::tr("Esta estación no tiene horarios: necesitan un almacén de la casa en el que "
                       "escribir ([house] store o --store)");
}

// The entry of that name, letter case aside, as the store finds it.
int indexOf(const QVector<ScheduleEntry> &entries, const QString &name)
{
    for (int i = 0; i < entries.size(); ++i)
        if (entries[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

QString noSuchEntry(const QString &name)
{
    return QObject::tr("No hay ningún horario llamado «%1»: puede que otro lo haya borrado; "
                       "recargue la página")
        .arg(name);
}

// What the view offers to send: "apagar", then each room lit and darkened.
QJsonArray commandChoices()
{
    QJsonArray choices{QJsonObject{{QStringLiteral("orden"), QStringLiteral("apagar")},
                                   {QStringLiteral("texto"), QObject::tr("Apagado General")}}};
    for (const RoomEntry &room : RoomTable) {
        const QString name = room.planCaption.toString();
        choices.append(
            QJsonObject{{QStringLiteral("orden"), room.roomCode.toString()},
                        {QStringLiteral("texto"), QObject::tr("Encender %1").arg(name)}});
        choices.append(QJsonObject{{QStringLiteral("orden"), room.offCode.toString()},
                                   {QStringLiteral("texto"), QObject::tr("Apagar %1").arg(name)}});
    }
    return choices;
}

QJsonArray codesOf(const QVector<RoomId> &rooms)
{
    QJsonArray codes;
    for (RoomId room : rooms)
        codes.append(roomEntry(room).roomCode.toString());
    return codes;
}

} // namespace

bool WebSchedule::answers(web::Route route) const
{
    return route == web::Route::SchedulePage || route == web::Route::ScheduleData
        || route == web::Route::ScheduleSave || route == web::Route::ScheduleRemove
        || route == web::Route::ScheduleAway;
}

WebSchedule::WebSchedule(StationCore &core, ScheduleBookFollower *schedule, AwaySwitch *away,
                         QObject *parent)
    : WebView(parent)
    , m_core(core)
    , m_follower(schedule)
    , m_away(away)
    , m_pageTemplate(pageTemplate(QStringLiteral("horarios.html")))
{
    // One write at a time, below the relay's priority.
    m_writes.setMaxThreadCount(1);
    m_writes.setThreadPriority(QThread::LowPriority);
}

WebSchedule::~WebSchedule()
{
    m_writes.waitForDone();
}

void WebSchedule::answer(const ViewRequest &request, Reply reply)
{
    const QByteArray &body = request.body;
    const QString &user = request.user;
    switch (request.route) {
    case web::Route::SchedulePage: {
        // The entries come with the page, as a data block its script reads
        // at once: the list is drawn before the first paint, and nothing
        // under it moves. "<" is escaped so no text of theirs ends the block.
        // Each half filled apart: neither the user's name nor an entry's is
        // read as a placeholder.
        const qsizetype at = m_pageTemplate.indexOf("{{datos}}");
        web::Answer page = userPage(m_pageTemplate.left(at), user);
        page.body += data().body.replace('<', "\\u003c")
            + userPage(m_pageTemplate.mid(at + 9), user).body;
        return reply(page);
    }
    case web::Route::ScheduleData:
        return reply(data());
    case web::Route::ScheduleSave: {
        const auto form
            = web::readForm(body, {"antes", "nombre", "cuando", "dias", "azar", "orden", "activo"});
        if (!form)
            return reply(plain(400, tr("Formulario no válido: recargue la página")));
        return save(*form, user, std::move(reply));
    }
    case web::Route::ScheduleRemove: {
        const auto form = web::readForm(body, {"nombre"});
        if (!form)
            return reply(plain(400, tr("Formulario no válido: recargue la página")));
        const ScheduleBookFollower *follower = m_follower;
        if (!follower || !follower->canEdit())
            return reply(plain(404, noSchedule()));
        const QString name = form->value("nombre");
        if (indexOf(follower->runner().entries(), name) < 0)
            return reply(plain(404, noSuchEntry(name)));
        return write([name](ScheduleBook &book) { return book.remove(name); }, user,
                     std::move(reply));
    }
    case web::Route::ScheduleAway: {
        const auto form = web::readForm(body, {"activo", "cuartos"});
        if (!form)
            return reply(plain(400, tr("Formulario no válido: recargue la página")));
        return reply(away(*form, user));
    }
    default:
        return reply(plain(404, tr("No existe")));
    }
}

web::Answer WebSchedule::data() const
{
    QJsonArray entries;
    QJsonObject sunToday;
    bool sun = false;
    bool editable = false;
    QString notice;
    if (const ScheduleBookFollower *follower = m_follower) {
        const ScheduleRunner &runner = follower->runner();
        sun = runner.place().has_value();
        const QDateTime now = QDateTime::currentDateTimeUtc();
        if (sun) {
            // Today's, for the page to show and to preview a sun entry's time.
            const SunDay today
                = sunDay(*runner.place(), now.toTimeZone(runner.zone()).date(), runner.zone());
            const auto clock = [&runner](const QDateTime &at) {
                return at.isValid()
                    ? QJsonValue(at.toTimeZone(runner.zone()).toString(QStringLiteral("HH:mm")))
                    : QJsonValue();
            };
            sunToday = {{QStringLiteral("amanecer"), clock(today.sunrise)},
                        {QStringLiteral("anochecer"), clock(today.sunset)},
                        {QStringLiteral("motivo"), today.reason}};
        }
        editable = follower->canEdit();
        if (!editable)
            notice = tr("No se pudieron leer los horarios del almacén: vea el registro de la "
                        "estación");
        for (int i = 0; i < runner.entries().size(); ++i) {
            const ScheduleEntry &entry = runner.entries()[i];
            const ScheduleFields fields = ScheduleFields::of(entry);
            const NextRun next = runner.nextRuns().value(i);
            entries.append(
                QJsonObject{{QStringLiteral("nombre"), fields.name},
                            {QStringLiteral("cuando"), fields.when},
                            {QStringLiteral("dias"), fields.days},
                            {QStringLiteral("azar"), entry.spreadMinutes},
                            {QStringLiteral("orden"), fields.command},
                            {QStringLiteral("activo"), entry.enabled},
                            {QStringLiteral("proxima"),
                             entry.enabled ? nextRunText(next, runner.zone()) : tr("—")},
                            // For the page: the run as read from now, and when, to sort by.
                            {QStringLiteral("proximaTexto"),
                             entry.enabled ? nextRunDayText(next, runner.zone(), now) : tr("—")},
                            {QStringLiteral("proximaMs"),
                             entry.enabled && next.at.isValid()
                                 ? QJsonValue(double(next.at.toMSecsSinceEpoch()))
                                 : QJsonValue()}});
        }
    } else {
        notice = noSchedule();
    }
    QJsonObject awayMode{{QStringLiteral("disponible"), false}};
    if (const AwaySwitch *away = m_away)
        awayMode = {
            {QStringLiteral("disponible"), true},
            {QStringLiteral("activo"), away->isOn()},
            {QStringLiteral("cuartos"), codesOf(away->isOn() ? away->rooms() : away->lastRooms())}};
    QJsonArray rooms;
    for (const RoomEntry &room : RoomTable)
        rooms.append(QJsonObject{{QStringLiteral("codigo"), room.roomCode.toString()},
                                 {QStringLiteral("nombre"), room.planCaption.toString()}});
    return {200,
            "application/json",
            QJsonDocument(QJsonObject{{QStringLiteral("horarios"), entries},
                                      {QStringLiteral("editable"), editable},
                                      {QStringLiteral("aviso"), notice},
                                      {QStringLiteral("maximo"), ScheduleEntry::MaxEntries},
                                      {QStringLiteral("sol"), sun},
                                      {QStringLiteral("solHoy"), sunToday},
                                      {QStringLiteral("ordenes"), commandChoices()},
                                      {QStringLiteral("cuartos"), rooms},
                                      {QStringLiteral("ausente"), awayMode}})
                .toJson(QJsonDocument::Compact),
            {}};
}

void WebSchedule::save(const QHash<QByteArray, QString> &form, const QString &user,
                       std::function<void(const web::Answer &)> reply)
{
    const ScheduleBookFollower *follower = m_follower;
    if (!follower || !follower->canEdit())
        return reply(plain(404, noSchedule()));
    const ScheduleRunner &runner = follower->runner();
    QString error;
    const std::optional<ScheduleEntry> entry
        = parseScheduleEntry({form.value("nombre"), form.value("cuando"), form.value("dias"),
                              form.value("azar"), form.value("orden"), form.value("activo")},
                             runner.place().has_value(), error);
    if (!entry)
        return reply(plain(400, error));
    // Checked here against the running set for a precise answer; the
    // store checks again as it writes, in case the command line changed it.
    const QString before = form.value("antes");
    QVector<ScheduleEntry> set = runner.entries();
    if (before.isEmpty()) {
        set.append(*entry);
    } else {
        const int index = indexOf(set, before);
        if (index < 0)
            return reply(plain(404, noSuchEntry(before)));
        set[index] = *entry;
    }
    if (!checkScheduleSet(set, error))
        return reply(plain(400, error));
    write(
        [before, entry = *entry](ScheduleBook &book) {
            return before.isEmpty() ? book.add(entry) : book.replace(before, entry);
        },
        user, std::move(reply));
}

web::Answer WebSchedule::away(const QHash<QByteArray, QString> &form, const QString &user)
{
    AwaySwitch *away = m_away;
    if (!away)
        return plain(404,
                     tr("Esta estación no tiene modo ausente: necesita un almacén de la casa en el "
                        "que escribir ([house] store o --store)"));
    const QString on = form.value("activo");
    if (on == u"sí") {
        QString error;
        const std::optional<QVector<RoomId>> rooms = roomsFromCodes(form.value("cuartos"), error);
        if (!rooms)
            return plain(400, tr("Modo ausente: %1").arg(error));
        m_core.log(tr("[web %1] modo ausente: activar").arg(user));
        away->start(*rooms);
    } else if (on == u"no") {
        m_core.log(tr("[web %1] modo ausente: desactivar").arg(user));
        away->stop();
    } else {
        return plain(400, tr("Formulario no válido: recargue la página"));
    }
    return data();
}

void WebSchedule::write(std::function<bool(ScheduleBook &)> change, const QString &user,
                        std::function<void(const web::Answer &)> reply)
{
    const QString path = m_follower->storePath();
    QPointer<WebSchedule> self(this);
    m_writes.start(
        [self, path, change = std::move(change), user, reply = std::move(reply)]() mutable {
            QString error;
            bool done = false;
            {
                // The station's own change: no marker, it reads the entries back now.
                ScheduleBook book(path, ScheduleBook::Marker::Leave);
                done = book.open() && change(book);
                error = book.errorString();
            }
            if (!self)
                return;
            QMetaObject::invokeMethod(
                self,
                [self, done, error, user, reply = std::move(reply)] {
                    if (!done)
                        return reply(plain(503, tr("No se pudo guardar: %1").arg(error)));
                    if (ScheduleBookFollower *follower = self->m_follower)
                        follower->reloadAfter(QStringLiteral("web ") + user);
                    reply(self->data());
                },
                Qt::QueuedConnection);
        });
}

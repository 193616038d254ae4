#include "station/web/web_schedule.h"

#include "station/core/station_core.h"
#include "station/schedule/schedule_book.h"
#include "station/schedule/schedule_runner.h"
#include "station/schedule/station_away.h"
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

WebSchedule::Request WebSchedule::requestFor(web::Method method, QStringView path)
{
    struct Row
    {
        QStringView path;
        web::Method method;
        Request request;
    };
    static constexpr std::array<Row, 6> Routes{{
        {u"/horarios", web::Method::Get, Request::Page},
        {u"/horarios.js", web::Method::Get, Request::Script},
        {u"/horarios/datos", web::Method::Get, Request::Data},
        {u"/horarios/guardar", web::Method::Post, Request::Save},
        {u"/horarios/borrar", web::Method::Post, Request::Remove},
        {u"/horarios/ausente", web::Method::Post, Request::Away},
    }};
    for (const Row &row : Routes)
        if (row.path == path)
            return row.method == method ? row.request : Request::WrongMethod;
    return Request::None;
}

WebSchedule::WebSchedule(StationCore &core, QObject *parent)
    : QObject(parent)
    , m_core(core)
    , m_pageTemplate(pageResource(QStringLiteral("horarios.html")))
{
    // One write at a time, below the relay's priority.
    m_writes.setMaxThreadCount(1);
    m_writes.setThreadPriority(QThread::LowPriority);
}

WebSchedule::~WebSchedule()
{
    m_writes.waitForDone();
}

void WebSchedule::answer(Request request, const QByteArray &body, const QString &user,
                         std::function<void(const web::Answer &)> reply)
{
    switch (request) {
    case Request::None:
        return reply(plain(404, tr("No existe")));
    case Request::WrongMethod:
        return reply(plain(405, tr("Método no permitido")));
    case Request::Page:
        return reply(userPage(m_pageTemplate, user));
    case Request::Script:
        return reply(pageScript(QStringLiteral("horarios.js")));
    case Request::Data:
        return reply(data());
    case Request::Save: {
        const auto form
            = web::readForm(body, {"antes", "nombre", "cuando", "dias", "azar", "orden", "activo"});
        if (!form)
            return reply(plain(400, tr("Formulario no válido: recargue la página")));
        return save(*form, user, std::move(reply));
    }
    case Request::Remove: {
        const auto form = web::readForm(body, {"nombre"});
        if (!form)
            return reply(plain(400, tr("Formulario no válido: recargue la página")));
        const ScheduleBookFollower *follower = ScheduleBookFollower::of(m_core);
        if (!follower || !follower->canEdit())
            return reply(plain(404, noSchedule()));
        const QString name = form->value("nombre");
        if (indexOf(follower->runner().entries(), name) < 0)
            return reply(plain(404, noSuchEntry(name)));
        return write([name](ScheduleBook &book) { return book.remove(name); }, user,
                     std::move(reply));
    }
    case Request::Away: {
        const auto form = web::readForm(body, {"activo", "cuartos"});
        if (!form)
            return reply(plain(400, tr("Formulario no válido: recargue la página")));
        return reply(away(*form, user));
    }
    }
}

web::Answer WebSchedule::data() const
{
    QJsonArray entries;
    bool sun = false;
    bool editable = false;
    QString notice;
    if (const ScheduleBookFollower *follower = ScheduleBookFollower::of(m_core)) {
        const ScheduleRunner &runner = follower->runner();
        sun = runner.place().has_value();
        editable = follower->canEdit();
        if (!editable)
            notice = tr("No se pudieron leer los horarios del almacén: vea el registro de la "
                        "estación");
        for (int i = 0; i < runner.entries().size(); ++i) {
            const ScheduleEntry &entry = runner.entries()[i];
            const ScheduleFields fields = ScheduleFields::of(entry);
            entries.append(
                QJsonObject{{QStringLiteral("nombre"), fields.name},
                            {QStringLiteral("cuando"), fields.when},
                            {QStringLiteral("dias"), fields.days},
                            {QStringLiteral("azar"), entry.spreadMinutes},
                            {QStringLiteral("orden"), fields.command},
                            {QStringLiteral("activo"), entry.enabled},
                            {QStringLiteral("proxima"),
                             entry.enabled ? nextRunText(runner.nextRuns().value(i), runner.zone())
                                           : tr("—")}});
        }
    } else {
        notice = noSchedule();
    }
    QJsonObject awayMode{{QStringLiteral("disponible"), false}};
    if (const StationAway *away = StationAway::of(m_core))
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
                                      {QStringLiteral("ordenes"), commandChoices()},
                                      {QStringLiteral("cuartos"), rooms},
                                      {QStringLiteral("ausente"), awayMode}})
                .toJson(QJsonDocument::Compact),
            {}};
}

void WebSchedule::save(const QHash<QByteArray, QString> &form, const QString &user,
                       std::function<void(const web::Answer &)> reply)
{
    const ScheduleBookFollower *follower = ScheduleBookFollower::of(m_core);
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
    StationAway *away = StationAway::of(m_core);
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
    const QString path = ScheduleBookFollower::of(m_core)->storePath();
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
                    if (ScheduleBookFollower *follower = ScheduleBookFollower::of(self->m_core))
                        follower->reloadAfter(QStringLiteral("web ") + user);
                    reply(self->data());
                },
                Qt::QueuedConnection);
        });
}

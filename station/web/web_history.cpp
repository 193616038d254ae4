#include "station/web/web_history.h"

#include "shared/core/link_connection.h"
#include "station/core/station_core.h"
#include "station/store/house_history.h"
#include "station/web/web_server.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QUrlQuery>

#include <cmath>
#include <memory>

#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr qint64 HourMs = 60 * 60 * 1000;
constexpr int MonthDays = 30;

web::Answer plain(int status, const QString &text)
{
    return {status, "text/plain; charset=utf-8", text.toUtf8() + '\n', {}};
}

web::Answer json(const QJsonObject &object)
{
    return {200, "application/json", QJsonDocument(object).toJson(QJsonDocument::Compact), {}};
}

double rounded(double value, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

QString clockText(qint64 utcMs)
{
    return QDateTime::fromMSecsSinceEpoch(utcMs).toString(QStringLiteral("HH:mm"));
}

// Opens the store to read, or says why it cannot.
web::Answer noStore()
{
    return plain(404, QObject::tr("La estación no guarda historial: [house] store está vacío"));
}

std::optional<web::Answer> cannotRead(HouseStore &store)
{
    if (!QFileInfo(store.path()).isFile())
        return plain(
            404,
            QObject::tr("Todavía no hay historial: el almacén %1 no existe").arg(store.path()));
    const HouseStore::Opened opened = store.open(HouseStore::Access::ReadOnly);
    if (opened == HouseStore::Opened::Refused || opened == HouseStore::Opened::Failed)
        return plain(503, store.message());
    return std::nullopt;
}

// The view's figures for a day, and for the 30 days up to today.
web::Answer dayFigures(const QString &path, const HouseSettings &settings, QDate day, qint64 now)
{
    HouseStore store(path);
    if (const std::optional<web::Answer> refusal = cannotRead(store))
        return *refusal;
    HouseHistoryReader reader(path);
    if (!reader.open())
        return plain(503,
                     QObject::tr("No se puede leer el historial: %1").arg(reader.errorString()));

    const qint64 dayStart = localMidnightUtcMs(day);
    const qint64 dayEnd = localMidnightUtcMs(day.addDays(1));
    const qint64 spanEnd = std::max(dayStart, std::min(dayEnd, now));
    QJsonArray spans;
    for (const LitSpan &span : litSpans(store.changes(dayStart, spanEnd), dayStart, spanEnd))
        spans.append(QJsonObject{
            {QStringLiteral("codigo"), roomEntry(span.room).roomCode.toString()},
            {QStringLiteral("desde"), double(span.fromUtcMs - dayStart) / HourMs},
            {QStringLiteral("hasta"), double(span.toUtcMs - dayStart) / HourMs},
            {QStringLiteral("desdeHora"), clockText(span.fromUtcMs)},
            {QStringLiteral("hastaHora"),
             span.toUtcMs == dayEnd ? QStringLiteral("24:00") : clockText(span.toUtcMs)},
            // Still lit: the span runs to now, and goes on.
            {QStringLiteral("abierto"), span.toUtcMs == now}});
    // The clock's hour at each real hour of the day: 23 or 25 of them on a
    // daylight-saving change.
    QJsonArray hourLabels;
    for (qint64 at = dayStart; at <= dayEnd; at += HourMs)
        hourLabels.append(at == dayEnd ? QStringLiteral("24:00") : clockText(at));

    const QDate today = QDateTime::fromMSecsSinceEpoch(now).date();
    const QVector<LocalDay> days = localDays(today.addDays(1 - MonthDays), today);
    const QVector<RoomMilliseconds> lit = reader.litPerDay(days, now);
    QJsonArray dates;
    for (const LocalDay &local : days)
        dates.append(local.date.toString(Qt::ISODate));
    QJsonArray rooms;
    for (const RoomEntry &entry : RoomTable) {
        const int room = int(entry.id);
        QJsonArray hours;
        QJsonArray energy;
        for (const RoomMilliseconds &onDay : lit) {
            hours.append(rounded(double(onDay[room]) / HourMs, 2));
            energy.append(rounded(kilowattHours(settings.watts[room], onDay[room]), 3));
        }
        QJsonObject row{{QStringLiteral("codigo"), entry.roomCode.toString()},
                        {QStringLiteral("nombre"), entry.planCaption.toString()},
                        {QStringLiteral("horas"), hours}};
        if (settings.watts[room] > 0) {
            row.insert(QStringLiteral("vatios"), settings.watts[room]);
            row.insert(QStringLiteral("kwh"), energy);
        }
        rooms.append(row);
    }
    QJsonObject figures{{QStringLiteral("dia"), day.toString(Qt::ISODate)},
                        {QStringLiteral("hoy"), today.toString(Qt::ISODate)},
                        {QStringLiteral("horasDelDia"), double(dayEnd - dayStart) / HourMs},
                        {QStringLiteral("marcas"), hourLabels},
                        {QStringLiteral("tramos"), spans},
                        {QStringLiteral("dias"), dates},
                        {QStringLiteral("cuartos"), rooms},
                        {QStringLiteral("desde"), day.toString(Qt::ISODate)},
                        {QStringLiteral("hasta"), day.addDays(1).toString(Qt::ISODate)}};
    // Where the day's chart draws now, on today.
    if (now > dayStart && now < dayEnd)
        figures.insert(QStringLiteral("ahora"), double(now - dayStart) / HourMs);
    return json(figures);
}

// A connection's buffer is topped up with the next page once it holds no
// more than this: the page is read while the last drains, and the buffer
// never holds much more than a page.
constexpr qint64 TopUpBytes = 256 * 1024;

// A history's reading, handed between the queries' thread (which reads and
// writes its text) and the event loop, one page at a time.
struct HistoryPages
{
    QString path;
    HistoryFilter filter;
    HouseChangesCursor cursor;
    std::optional<HistoryText> text; // once the store was found readable
};

// What a page's reading gives the event loop.
struct HistoryPage
{
    std::optional<web::Answer> refusal; // before the first byte
    QString failure;                    // midway
    QByteArray bytes;
    bool last = false;
};

HistoryPage readPage(HistoryPages &pages)
{
    HistoryPage read;
    const bool first = !pages.text;
    HouseStore store(pages.path);
    if (std::optional<web::Answer> refusal = cannotRead(store)) {
        if (first)
            read.refusal = std::move(refusal);
        else
            read.failure = QString::fromUtf8(refusal->body).trimmed();
        return read;
    }
    if (first) {
        pages.text.emplace(pages.filter.textOf(store.litBefore(pages.filter.sinceUtcMs)));
        read.bytes = pages.text->head();
    }
    QVector<HouseChange> changes;
    if (!store.nextChanges(pages.cursor, HistoryPageRows, changes)) {
        const QString why
            = QObject::tr("No se puede leer el historial: %1").arg(store.errorString());
        if (first)
            read.refusal = plain(503, why);
        else
            read.failure = why;
        return read;
    }
    read.bytes += pages.text->rows(changes);
    read.last = pages.cursor.done;
    if (read.last)
        read.bytes += pages.text->tail();
    return read;
}

// One history on its way onto one connection, on the event loop; gone with
// the connection.
class HistoryStream : public QObject
{
public:
    HistoryStream(WebHistory &history, StationCore &core, QTcpSocket *socket,
                  std::shared_ptr<HistoryPages> pages, const web::Answer &head,
                  std::function<void(const web::Answer &)> reply)
        : QObject(socket)
        , m_history(history)
        , m_core(core)
        , m_socket(socket)
        , m_pages(std::move(pages))
        , m_head(head)
        , m_reply(std::move(reply))
    {
        connect(socket, &QIODevice::bytesWritten, this, &HistoryStream::topUp);
        // Under TLS, bytesWritten says what was encrypted, not what left.
        if (auto *secure = qobject_cast<QSslSocket *>(socket))
            connect(secure, &QSslSocket::encryptedBytesWritten, this, &HistoryStream::topUp);
        connect(socket, &QAbstractSocket::disconnected, this, &QObject::deleteLater);
        readNext();
    }

private:
    void readNext()
    {
        m_reading = true;
        QPointer<HistoryStream> self(this);
        m_history.offTheLoop([self, pages = m_pages]() -> std::function<void()> {
            HistoryPage page = readPage(*pages);
            return [self, page = std::move(page)] {
                if (self)
                    self->pageRead(page);
            };
        });
    }

    void pageRead(const HistoryPage &page)
    {
        m_reading = false;
        if (!m_started) {
            if (page.refusal || page.last) {
                // Refused, or all in one page: an answer like any other.
                web::Answer whole = page.refusal ? *page.refusal : m_head;
                if (!page.refusal)
                    whole.body = page.bytes;
                m_reply(whole);
                deleteLater();
                return;
            }
            m_started = true;
            m_head.close = WebServer::closesAfterAnswer(m_socket);
            WebServer::setAnswerGoesOn(m_socket, true);
            m_socket->write(web::httpStreamHead(m_head));
        }
        if (!page.failure.isEmpty()) {
            m_core.reportProblem(tr("Se corta el historial pedido desde %1: %2")
                                     .arg(m_socket->peerAddress().toString(), page.failure));
            WebServer::setAnswerGoesOn(m_socket, false);
            resetOnClose(m_socket->socketDescriptor());
            m_socket->abort();
            deleteLater();
            return;
        }
        m_socket->write(m_head.close ? page.bytes : web::httpChunk(page.bytes));
        if (!page.last) {
            topUp();
            return;
        }
        if (!m_head.close)
            m_socket->write(web::HttpLastChunk);
        WebServer::setAnswerGoesOn(m_socket, false);
        if (m_head.close)
            m_socket->disconnectFromHost();
        deleteLater();
    }

    void topUp()
    {
        if (m_started && !m_reading && waiting() <= TopUpBytes)
            readNext();
    }

    // What the connection still has to send, encrypted or not.
    qint64 waiting() const
    {
        const auto *secure = qobject_cast<const QSslSocket *>(m_socket);
        return m_socket->bytesToWrite() + (secure ? secure->encryptedBytesToWrite() : 0);
    }

    WebHistory &m_history;
    StationCore &m_core;
    QTcpSocket *m_socket; // the parent
    std::shared_ptr<HistoryPages> m_pages;
    web::Answer m_head;
    std::function<void(const web::Answer &)> m_reply;
    bool m_reading = false;
    bool m_started = false;
};

} // namespace

bool WebHistory::answers(web::Route route) const
{
    return route == web::Route::HistoryData || route == web::Route::HistoryCsv;
}

WebHistory::WebHistory(StationCore &core, QObject *parent)
    : WebView(parent)
    , m_core(core)
{
    // One query at a time, below the relay's priority.
    m_queries.setMaxThreadCount(1);
    m_queries.setThreadPriority(QThread::LowPriority);
}

WebHistory::~WebHistory()
{
    m_queries.waitForDone();
}

void WebHistory::answer(const ViewRequest &request, Reply reply)
{
    const QUrlQuery &query = request.query;
    const HouseStore *store = m_core.store();
    if (!store)
        return reply(noStore());
    const QString path = store->path();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();

    if (request.route == web::Route::HistoryData) {
        const QString asked = query.queryItemValue(QStringLiteral("dia"));
        const QDate day = asked.isEmpty() ? QDateTime::fromMSecsSinceEpoch(now).date()
                                          : QDate::fromString(asked, Qt::ISODate);
        if (!day.isValid())
            return reply(plain(400, tr("dia=%1 no es una fecha: escriba AAAA-MM-DD").arg(asked)));
        if (day > QDateTime::fromMSecsSinceEpoch(now).date())
            return reply(plain(400,
                               tr("El %1 todavía no ha llegado: elija hoy o un día anterior")
                                   .arg(day.toString(QStringLiteral("dd/MM/yyyy")))));
        const HouseSettings settings = m_core.houseSettings();
        return this->query(
            [path, settings, day, now] { return dayFigures(path, settings, day, now); },
            std::move(reply));
    }
    const QString sinceText = query.queryItemValue(QStringLiteral("desde"));
    const QString untilText = query.queryItemValue(QStringLiteral("hasta"));
    const std::optional<qint64> since = readHistoryTime(sinceText);
    const std::optional<qint64> until = readHistoryTime(untilText);
    if (!since || !until || *since >= *until)
        return reply(plain(400,
                           tr("desde y hasta: dos fechas AAAA-MM-DD u horas ISO 8601, la "
                              "primera antes")));
    // Named by the date read, never by the query's own text.
    const QString name
        = QStringLiteral("historial-%1.csv")
              .arg(QDateTime::fromMSecsSinceEpoch(*since).date().toString(Qt::ISODate));
    HistoryFilter filter;
    filter.sinceUtcMs = *since;
    filter.untilUtcMs = *until;
    stream(filter, request.socket,
           {200,
            "text/csv; charset=utf-8",
            {},
            {{"Content-Disposition", "attachment; filename=\"" + name.toUtf8() + '"'}}},
           std::move(reply));
}

void WebHistory::changes(const HistoryFilter &filter, QTcpSocket *socket,
                         std::function<void(const web::Answer &)> reply)
{
    stream(
        filter, socket,
        {200, filter.json ? "application/json; charset=utf-8" : "text/csv; charset=utf-8", {}, {}},
        std::move(reply));
}

void WebHistory::stream(const HistoryFilter &filter, QTcpSocket *socket, const web::Answer &head,
                        std::function<void(const web::Answer &)> reply)
{
    const HouseStore *store = m_core.store();
    if (!store)
        return reply(noStore());
    auto pages = std::make_shared<HistoryPages>();
    pages->path = store->path();
    pages->filter = filter;
    pages->cursor = filter.cursor();
    new HistoryStream(*this, m_core, socket, std::move(pages), head, std::move(reply));
}

void WebHistory::query(std::function<web::Answer()> work,
                       std::function<void(const web::Answer &)> reply)
{
    offTheLoop([work = std::move(work), reply = std::move(reply)]() -> std::function<void()> {
        return [answer = work(), reply] { reply(answer); };
    });
}

void WebHistory::offTheLoop(std::function<std::function<void()>()> work)
{
    QPointer<WebHistory> self(this);
    m_queries.start([self, work = std::move(work)] {
        // QThread's priorities mean nothing to Linux's usual scheduling; a
        // nice value does: the relay's thread comes first.
        thread_local const bool niced = ::setpriority(PRIO_PROCESS, ::gettid(), 10) == 0;
        Q_UNUSED(niced);
        std::function<void()> then = work();
        if (self)
            QMetaObject::invokeMethod(self, std::move(then), Qt::QueuedConnection);
    });
}

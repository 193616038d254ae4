#include "station/store/house_history.h"

#include <QAtomicInt>
#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QTimeZone>
#include <QVariant>

#include <algorithm>

namespace {

QString codeOf(RoomId room)
{
    return roomEntry(room).roomCode.toString();
}

// A CSV field, quoted when it holds a separator, a quote or a line end.
QString csvField(const QString &text)
{
    static const QRegularExpression needsQuotes(QStringLiteral("[\",\r\n]"));
    if (!text.contains(needsQuotes))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

int nextConnectionNumber()
{
    static QAtomicInt connections;
    return ++connections;
}

} // namespace

QVector<LitSpan> litSpans(const HouseHistory &history, qint64 fromUtcMs, qint64 toUtcMs)
{
    std::array<std::optional<qint64>, RoomCount> litSince;
    for (int room = 0; room < RoomCount; ++room)
        if (history.litAtStart[room])
            litSince[room] = fromUtcMs;
    QVector<LitSpan> spans;
    const auto close = [&](int room, qint64 at) {
        const qint64 from = std::max(*litSince[room], fromUtcMs);
        const qint64 to = std::min(at, toUtcMs);
        if (to > from)
            spans.append({RoomId(room), from, to});
        litSince[room].reset();
    };
    for (const HouseChange &change : history.changes) {
        if (change.isGap())
            continue;
        const int room = int(change.room);
        if (change.lit && !litSince[room])
            litSince[room] = change.atUtcMs;
        else if (!change.lit && litSince[room])
            close(room, change.atUtcMs);
    }
    for (int room = 0; room < RoomCount; ++room)
        if (litSince[room])
            close(room, toUtcMs);
    std::stable_sort(spans.begin(), spans.end(),
                     [](const LitSpan &a, const LitSpan &b) { return int(a.room) < int(b.room); });
    return spans;
}

qint64 localMidnightUtcMs(QDate date)
{
    return QDateTime(date, QTime(0, 0), Qt::LocalTime).toMSecsSinceEpoch();
}

QVector<LocalDay> localDays(QDate first, QDate last)
{
    QVector<LocalDay> days;
    for (QDate date = first; date <= last; date = date.addDays(1))
        days.append({date, localMidnightUtcMs(date), localMidnightUtcMs(date.addDays(1))});
    return days;
}

double kilowattHours(int watts, qint64 litMs)
{
    return double(watts) * double(litMs) / 3.6e9; // W x h / 1000
}

std::optional<qint64> readHistoryTime(const QString &text)
{
    static const QRegularExpression dateOnly(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    if (text.contains(dateOnly)) {
        const QDate date = QDate::fromString(text, Qt::ISODate);
        if (!date.isValid())
            return std::nullopt;
        return localMidnightUtcMs(date);
    }
    if (!text.contains(QLatin1Char('T')))
        return std::nullopt;
    const QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid())
        return std::nullopt;
    return time.toMSecsSinceEpoch();
}

QString historyTimeText(qint64 utcMs)
{
    const int offset = QDateTime::fromMSecsSinceEpoch(utcMs).offsetFromUtc();
    return QDateTime::fromMSecsSinceEpoch(utcMs, QTimeZone(offset)).toString(Qt::ISODateWithMs);
}

QByteArray historyCsv(const HouseHistory &history)
{
    QString csv = QStringLiteral("hora,codigo,cuarto,encendido,origen\r\n");
    for (const HouseChange &change : history.changes) {
        const bool gap = change.isGap();
        csv += QStringList{historyTimeText(change.atUtcMs), gap ? QString() : codeOf(change.room),
                           gap ? QString() : roomEntry(change.room).planCaption.toString(),
                           gap ? QString() : QString::number(change.lit ? 1 : 0),
                           csvField(change.source)}
                   .join(QLatin1Char(','))
            + QStringLiteral("\r\n");
    }
    return csv.toUtf8();
}

QByteArray historyJson(const HouseHistory &history, qint64 fromUtcMs, qint64 toUtcMs)
{
    QJsonArray litAtStart;
    for (const RoomEntry &entry : RoomTable)
        if (history.litAtStart[int(entry.id)])
            litAtStart.append(entry.roomCode.toString());
    QJsonArray changes;
    for (const HouseChange &change : history.changes) {
        QJsonObject row{{QStringLiteral("time"), historyTimeText(change.atUtcMs)},
                        {QStringLiteral("source"), change.source}};
        if (change.isGap()) {
            row.insert(QStringLiteral("gap"), true);
        } else {
            row.insert(QStringLiteral("room"), codeOf(change.room));
            row.insert(QStringLiteral("name"), roomEntry(change.room).planCaption.toString());
            row.insert(QStringLiteral("lit"), change.lit);
        }
        changes.append(row);
    }
    const QJsonObject document{{QStringLiteral("since"), historyTimeText(fromUtcMs)},
                               {QStringLiteral("until"), historyTimeText(toUtcMs)},
                               {QStringLiteral("litAtStart"), litAtStart},
                               {QStringLiteral("changes"), changes}};
    return QJsonDocument(document).toJson(QJsonDocument::Indented);
}

HouseHistoryReader::HouseHistoryReader(const QString &path)
    : m_path(path)
    , m_connection(QStringLiteral("casa-historial-%1").arg(nextConnectionNumber()))
{ }

HouseHistoryReader::~HouseHistoryReader()
{
    if (!QSqlDatabase::contains(m_connection))
        return;
    QSqlDatabase::database(m_connection, false).close();
    QSqlDatabase::removeDatabase(m_connection);
}

bool HouseHistoryReader::open()
{
    if (!QFileInfo(m_path).isFile()) {
        m_error = QStringLiteral("no existe");
        return false;
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(m_path);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=250;QSQLITE_OPEN_READONLY"));
    if (db.open())
        return true;
    m_error = db.lastError().text();
    return false;
}

QVector<RoomMilliseconds> HouseHistoryReader::litPerDay(const QVector<LocalDay> &days,
                                                        qint64 untilUtcMs)
{
    QVector<RoomMilliseconds> lit(days.size(), RoomMilliseconds{});
    if (days.isEmpty() || !QSqlDatabase::contains(m_connection))
        return lit;
    const qint64 from = days.front().startUtcMs;
    const qint64 to = std::min(days.back().endUtcMs, untilUtcMs);
    // Every number below is the program's own: none comes from outside.
    QStringList dayRows;
    for (int i = 0; i < days.size(); ++i)
        dayRows
            << QStringLiteral("(%1,%2,%3)").arg(i).arg(days[i].startUtcMs).arg(days[i].endUtcMs);
    QStringList roomRows;
    for (const RoomEntry &entry : RoomTable)
        roomRows << QStringLiteral("('%1')").arg(codeOf(entry.id));
    // Each room's state before the span (as the store finds it), then each
    // change in the span; a lit row's span ends at the room's next row, in
    // insertion order. The spans are cut at each day's ends and summed.
    const QString sql
        = QStringLiteral("WITH days(day, start, stop) AS (VALUES %1), "
                         "rooms(code) AS (VALUES %2), "
                         "rows(id, room, lit, at) AS ("
                         " SELECT -1, code, (SELECT lit FROM changes WHERE room = code "
                         "  AND at_utc_ms < %3 ORDER BY at_utc_ms DESC, id DESC LIMIT 1), %3 "
                         " FROM rooms"
                         " UNION ALL SELECT id, room, lit, at_utc_ms FROM changes"
                         " WHERE at_utc_ms >= %3 AND at_utc_ms < %4 AND room IS NOT NULL), "
                         "spans(room, lit, s, e) AS ("
                         " SELECT room, lit, at, COALESCE(LEAD(at) OVER "
                         "  (PARTITION BY room ORDER BY id), %4) FROM rows) "
                         "SELECT day, room, SUM(MIN(e, stop) - MAX(s, start)) "
                         "FROM spans JOIN days ON s < stop AND e > start "
                         "WHERE lit = 1 AND e > s GROUP BY day, room")
              .arg(dayRows.join(QLatin1Char(',')), roomRows.join(QLatin1Char(',')))
              .arg(from)
              .arg(to);
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    if (!query.exec(sql)) {
        m_error = query.lastError().text();
        return lit;
    }
    while (query.next()) {
        const int day = query.value(0).toInt();
        const LightCommand room = ParseLightCommand(query.value(1).toString());
        if (day >= 0 && day < lit.size() && room.kind == CommandKind::RoomOn)
            lit[day][int(room.room)] = query.value(2).toLongLong();
    }
    return lit;
}

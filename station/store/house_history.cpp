#include "station/store/house_history.h"

#include <QCoreApplication>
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
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>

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

// The index of the day holding a time (or that day's end), in a few
// comparisons: a join on the days would try each day for each row.
QString dayOfTime(const QVector<LocalDay> &days, const QString &time, bool end, int first = 0,
                  int last = -1)
{
    if (last < 0)
        last = int(days.size()) - 1;
    if (first == last)
        return QString::number(end ? days[first].endUtcMs : first);
    const int middle = (first + last + 1) / 2;
    return QStringLiteral("CASE WHEN %1 < %2 THEN %3 ELSE %4 END")
        .arg(time)
        .arg(days[middle].startUtcMs)
        .arg(dayOfTime(days, time, end, first, middle - 1),
             dayOfTime(days, time, end, middle, last));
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

namespace {

constexpr qint64 HourMs = 60 * 60 * 1000LL;
constexpr qint64 DayMs = 24 * HourMs;

qint64 floorDivision(qint64 a, qint64 b)
{
    return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

// The local offset at a time. Asking the system costs a look at the zone's
// file each time; a long history asks hundreds of thousands of times, so an
// hour whose two ends have the same offset is taken to have it throughout
// (zones change their offset at most a few times a year, never twice in an
// hour), kept per thread and per TZ.
int localOffsetSeconds(qint64 utcMs)
{
    thread_local qint64 knownHour = std::numeric_limits<qint64>::min();
    thread_local std::optional<int> knownOffset;
    thread_local QByteArray knownZone;
    const QByteArray zone = qgetenv("TZ");
    const qint64 hour = floorDivision(utcMs, HourMs);
    if (hour != knownHour || zone != knownZone) {
        knownHour = hour;
        knownZone = zone;
        const int first = QDateTime::fromMSecsSinceEpoch(hour * HourMs).offsetFromUtc();
        const int last = QDateTime::fromMSecsSinceEpoch(hour * HourMs + HourMs - 1).offsetFromUtc();
        knownOffset = first == last ? std::optional<int>(first) : std::nullopt;
    }
    return knownOffset ? *knownOffset : QDateTime::fromMSecsSinceEpoch(utcMs).offsetFromUtc();
}

} // namespace

QString historyTimeText(qint64 utcMs)
{
    const int offset = localOffsetSeconds(utcMs);
    const qint64 localMs = utcMs + offset * 1000LL;
    const qint64 days = floorDivision(localMs, DayMs);
    const qint64 inDay = localMs - days * DayMs;
    int year = 0;
    int month = 0;
    int day = 0;
    QDate::fromJulianDay(QDate(1970, 1, 1).toJulianDay() + days).getDate(&year, &month, &day);
    if (year < 1000 || year > 9999) // as Qt writes it, whatever it does there
        return QDateTime::fromMSecsSinceEpoch(utcMs, QTimeZone(offset)).toString(Qt::ISODateWithMs);
    // What QDateTime::toString(Qt::ISODateWithMs) writes for a time at a
    // fixed offset (the offset's seconds, if any, are not written).
    const int offsetMinutes = std::abs(offset) / 60;
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", year, month,
                  day, int(inDay / HourMs), int(inDay / 60000 % 60), int(inDay / 1000 % 60),
                  int(inDay % 1000), offset >= 0 ? '+' : '-', offsetMinutes / 60,
                  offsetMinutes % 60);
    return QString::fromLatin1(text);
}

QByteArray historyCsv(const HouseHistory &history)
{
    HistoryText text(false, 0, 0, history.litAtStart);
    QByteArray bytes = text.head();
    bytes += text.rows(history.changes); // before the tail, which depends on it
    return bytes + text.tail();
}

QByteArray historyJson(const HouseHistory &history, qint64 fromUtcMs, qint64 toUtcMs)
{
    HistoryText text(true, fromUtcMs, toUtcMs, history.litAtStart);
    QByteArray bytes = text.head();
    bytes += text.rows(history.changes); // before the tail, which depends on it
    return bytes + text.tail();
}

HistoryText::HistoryText(bool json, qint64 fromUtcMs, qint64 toUtcMs, const HouseLights &litAtStart)
    : m_json(json)
    , m_fromUtcMs(fromUtcMs)
    , m_toUtcMs(toUtcMs)
    , m_litAtStart(litAtStart)
{ }

// The JSON is written as QJsonDocument::Indented writes the whole document
// (four spaces a level, the keys in order, "cambios" first), so that a
// history read page by page gives the bytes a whole one gave.
QByteArray HistoryText::head() const
{
    return m_json ? QByteArray("{\n    \"cambios\": [\n")
                  : QByteArray("hora,codigo,cuarto,encendido,origen\r\n");
}

QByteArray HistoryText::written(const QString &text)
{
    const auto known = m_written.constFind(text);
    if (known != m_written.cend())
        return *known;
    QByteArray form;
    if (m_json) {
        // Qt's own escaping: the string as the one element of a compact array.
        const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
        form = array.mid(1, array.size() - 2);
    } else {
        form = csvField(text).toUtf8();
    }
    if (m_written.size() >= 256)
        m_written.clear(); // sources are few; a bound all the same
    m_written.insert(text, form);
    return form;
}

QByteArray HistoryText::rows(const QVector<HouseChange> &changes)
{
    QByteArray text;
    text.reserve(changes.size() * (m_json ? 200 : 80));
    for (const HouseChange &change : changes) {
        const bool gap = change.isGap();
        const QByteArray time = historyTimeText(change.atUtcMs).toLatin1();
        const RoomEntry &room = roomEntry(change.room);
        if (!m_json) {
            text += time;
            text += ',';
            if (gap) {
                text += ",,,";
            } else {
                text += room.roomCode.toString().toUtf8();
                text += ',';
                text += room.planCaption.toString().toUtf8();
                text += change.lit ? ",1," : ",0,";
            }
            text += written(change.source);
            text += "\r\n";
            continue;
        }
        text += m_anyRow ? ",\n        {\n" : "        {\n";
        m_anyRow = true;
        if (gap) {
            text += "            \"hora\": \"";
            text += time;
            text += "\",\n            \"hueco\": true,\n            \"origen\": ";
        } else {
            text += "            \"codigo\": ";
            text += written(room.roomCode.toString());
            text += ",\n            \"cuarto\": ";
            text += written(room.planCaption.toString());
            text += change.lit ? ",\n            \"encendido\": true"
                               : ",\n            \"encendido\": false";
            text += ",\n            \"hora\": \"";
            text += time;
            text += "\",\n            \"origen\": ";
        }
        text += written(change.source);
        text += "\n        }";
    }
    return text;
}

QByteArray HistoryText::tail() const
{
    if (!m_json)
        return {};
    QByteArray text = m_anyRow ? "\n    ],\n" : "    ],\n";
    text += "    \"desde\": \"" + historyTimeText(m_fromUtcMs).toUtf8() + "\",\n";
    text += "    \"encendidasAlInicio\": [\n";
    bool first = true;
    for (const RoomEntry &entry : RoomTable) {
        if (!m_litAtStart[int(entry.id)])
            continue;
        text += (first ? "        \"" : ",\n        \"") + entry.roomCode.toString().toUtf8() + '"';
        first = false;
    }
    text += first ? "    ],\n" : "\n    ],\n";
    text += "    \"hasta\": \"" + historyTimeText(m_toUtcMs).toUtf8() + "\"\n}\n";
    return text;
}

HouseHistoryReader::HouseHistoryReader(const QString &path)
    : m_path(path)
    , m_connection(QStringLiteral("casa-historial"))
{ }

HouseHistoryReader::~HouseHistoryReader() = default;

bool HouseHistoryReader::open()
{
    if (!QFileInfo(m_path).isFile()) {
        m_error = QStringLiteral("no existe");
        return false;
    }
    if (m_connection.open(m_path, SqliteConnection::Access::ReadOnly))
        return true;
    // The driver's words too, as the history view has always said them.
    m_error = m_connection.database().lastError().text();
    return false;
}

QVector<RoomMilliseconds> HouseHistoryReader::exactLitPerDay(const QVector<LocalDay> &days,
                                                             qint64 to)
{
    QVector<RoomMilliseconds> lit(days.size(), RoomMilliseconds{});
    const qint64 from = days.front().startUtcMs;
    // Every number below is the program's own: none comes from outside.
    QStringList dayRows;
    for (int i = 0; i < days.size(); ++i)
        dayRows
            << QStringLiteral("(%1,%2,%3)").arg(i).arg(days[i].startUtcMs).arg(days[i].endUtcMs);
    QStringList roomRows;
    for (const RoomEntry &entry : RoomTable)
        roomRows << QStringLiteral("('%1')").arg(codeOf(entry.id));
    const QString dayIndex = dayOfTime(days, QStringLiteral("s"), false);
    const QString dayEnd = dayOfTime(days, QStringLiteral("s"), true);
    // Each lit span: from a lit row (or the span's start, when the room was
    // lit before it) to the room's next row in time, through the index on
    // room and time, with no window function (ten times slower here). A
    // span's part in its first day is summed at once; the few that cross a
    // midnight add their parts in the days after.
    const QString sql
        = QStringLiteral(
              "WITH days(day, start, stop) AS (VALUES %1), "
              "rooms(code) AS (VALUES %2), "
              "spans(room, s, e) AS MATERIALIZED ("
              " SELECT code, %3, MIN(%4, COALESCE((SELECT n.at_utc_ms FROM changes n"
              "  WHERE n.room = code AND n.at_utc_ms >= %3 ORDER BY n.at_utc_ms, n.id LIMIT 1),"
              "  %4)) FROM rooms"
              " WHERE (SELECT lit FROM changes WHERE room = code AND at_utc_ms < %3"
              "  ORDER BY at_utc_ms DESC, id DESC LIMIT 1) = 1"
              " UNION ALL"
              " SELECT c.room, c.at_utc_ms, MIN(%4, COALESCE((SELECT n.at_utc_ms FROM changes n"
              "  WHERE n.room = c.room AND (n.at_utc_ms, n.id) > (c.at_utc_ms, c.id)"
              "  ORDER BY n.at_utc_ms, n.id LIMIT 1), %4)) FROM changes c"
              " WHERE c.at_utc_ms >= %3 AND c.at_utc_ms < %4 AND c.lit = 1), "
              "crossing(room, s, e) AS MATERIALIZED (SELECT room, s, e FROM spans WHERE e > %6), "
              "parts(day, room, ms) AS ("
              " SELECT %5, room, MIN(e, %6) - s FROM spans WHERE e > s"
              " UNION ALL"
              " SELECT day, room, MIN(e, stop) - start FROM crossing"
              "  JOIN days ON start > s AND start < e) "
              "SELECT day, room, SUM(ms) FROM parts GROUP BY day, room")
              .arg(dayRows.join(QLatin1Char(',')), roomRows.join(QLatin1Char(',')))
              .arg(from)
              .arg(to)
              .arg(dayIndex, dayEnd);
    QSqlQuery query(m_connection.database());
    query.setForwardOnly(true);
    if (!query.exec(sql)) {
        m_error = query.lastError().text();
        return lit;
    }
    while (query.next()) {
        const int day = query.value(0).toInt();
        const std::optional<RoomId> room = roomOfCode(query.value(1).toString());
        if (day >= 0 && day < lit.size() && room)
            lit[day][int(*room)] = query.value(2).toLongLong();
    }
    return lit;
}

QVector<RoomMilliseconds> HouseHistoryReader::litPerDay(const QVector<LocalDay> &days,
                                                        qint64 untilUtcMs)
{
    QVector<RoomMilliseconds> lit(days.size(), RoomMilliseconds{});
    if (days.isEmpty() || !m_connection.isAdded())
        return lit;
    const qint64 from = days.front().startUtcMs;
    const qint64 to = std::min(days.back().endUtcMs, untilUtcMs);
    if (to <= from)
        return lit;
    QSqlQuery query(m_connection.database());
    query.setForwardOnly(true);
    // The station records a room only when it changes, and a gap row
    // wherever changes were lost, so without a gap a room's rows take
    // turns, lit and dark: its time lit in a day is the sum of its
    // darkening times less its lighting times, with what it was at the
    // day's two ends. One pass over the span's rows, no row fetched. With a
    // gap, or a day whose rows do not take turns in time (the clock set
    // back), the time is summed span by span instead.
    QStringList roomRows;
    for (const RoomEntry &entry : RoomTable)
        roomRows << QStringLiteral("('%1')").arg(codeOf(entry.id));
    const QString rooms = roomRows.join(QLatin1Char(','));
    // Gaps from the oldest row that gives a room's state at the start on,
    // found through the index on room (gaps are few; "+" keeps SQLite from
    // walking the month's rows by time instead).
    if (!query.exec(QStringLiteral("WITH rooms(code) AS (VALUES %1) "
                                   "SELECT COUNT(*) FROM changes WHERE room IS NULL "
                                   "AND +at_utc_ms < %3 AND +at_utc_ms >= COALESCE((SELECT "
                                   "MIN((SELECT MAX(at_utc_ms) FROM changes WHERE room = code "
                                   "AND at_utc_ms < %2)) FROM rooms), %2)")
                        .arg(rooms)
                        .arg(from)
                        .arg(to))
        || !query.next()) {
        m_error = query.lastError().text();
        return lit;
    }
    if (query.value(0).toInt() > 0)
        return exactLitPerDay(days, to);
    query.finish();

    // Each room's state at each day's start and at the end (to).
    QVector<qint64> bounds;
    for (const LocalDay &day : days)
        bounds << std::min(day.startUtcMs, to);
    bounds << to;
    QStringList boundRows;
    for (int i = 0; i < bounds.size(); ++i)
        boundRows << QStringLiteral("(%1,%2)").arg(i).arg(bounds[i]);
    if (!query.exec(QStringLiteral("WITH bounds(i, b) AS (VALUES %1), rooms(code) AS (VALUES %2) "
                                   "SELECT i, code, (SELECT lit FROM changes WHERE room = code "
                                   "AND at_utc_ms < b ORDER BY at_utc_ms DESC, id DESC LIMIT 1) "
                                   "FROM bounds, rooms")
                        .arg(boundRows.join(QLatin1Char(',')), rooms))) {
        m_error = query.lastError().text();
        return lit;
    }
    QVector<std::array<int, RoomCount>> litAt(bounds.size(), std::array<int, RoomCount>{});
    while (query.next()) {
        const std::optional<RoomId> room = roomOfCode(query.value(1).toString());
        const int i = query.value(0).toInt();
        if (i >= 0 && i < bounds.size() && room)
            litAt[i][int(*room)] = query.value(2).toInt() != 0 ? 1 : 0;
    }

    QVector<std::array<qint64, RoomCount>> signedSums(days.size(), std::array<qint64, RoomCount>{});
    QVector<std::array<int, RoomCount>> lightings(days.size(), std::array<int, RoomCount>{});
    QVector<std::array<int, RoomCount>> rows(days.size(), std::array<int, RoomCount>{});
    // A day at a time: ten small groups each, cheaper than sorting the
    // month's rows into three hundred.
    query.prepare(QStringLiteral("SELECT room, SUM(CASE lit WHEN 1 THEN -at_utc_ms ELSE at_utc_ms "
                                 "END), SUM(lit), COUNT(*) FROM changes WHERE at_utc_ms >= ? "
                                 "AND at_utc_ms < ? AND room IS NOT NULL GROUP BY room"));
    for (int day = 0; day < days.size(); ++day) {
        if (bounds[day] >= bounds[day + 1])
            continue;
        query.addBindValue(bounds[day]);
        query.addBindValue(bounds[day + 1]);
        if (!query.exec()) {
            m_error = query.lastError().text();
            return lit;
        }
        while (query.next()) {
            const std::optional<RoomId> room = roomOfCode(query.value(0).toString());
            if (!room)
                continue;
            signedSums[day][int(*room)] = query.value(1).toLongLong();
            lightings[day][int(*room)] = query.value(2).toInt();
            rows[day][int(*room)] = query.value(3).toInt();
        }
        query.finish();
    }
    for (int day = 0; day < days.size(); ++day) {
        for (int room = 0; room < RoomCount; ++room) {
            const int before = litAt[day][room];
            const int after = litAt[day + 1][room];
            const int darkenings = rows[day][room] - lightings[day][room];
            // Rows that take turns light exactly once more than they
            // darken when the day ends lit and began dark, and so on.
            if (lightings[day][room] - darkenings != after - before
                || lightings[day][room] > darkenings + 1 || darkenings > lightings[day][room] + 1)
                return exactLitPerDay(days, to);
            lit[day][room] = signedSums[day][room] + after * bounds[day + 1] - before * bounds[day];
        }
    }
    return lit;
}

QByteArray HistoryFilter::text(const HouseHistory &history) const
{
    return json ? historyJson(history, sinceUtcMs, untilUtcMs) : historyCsv(history);
}

HistoryText HistoryFilter::textOf(const HouseLights &litAtStart) const
{
    return HistoryText(json, sinceUtcMs, untilUtcMs, litAtStart);
}

HouseChangesCursor HistoryFilter::cursor() const
{
    return HouseChangesCursor{sinceUtcMs, untilUtcMs, room};
}

std::optional<HistoryFilter> readHistoryFilter(const QString &since, const QString &until,
                                               const QString &room, const QString &format,
                                               bool jsonByDefault, QStringView prefix,
                                               qint64 nowUtcMs, QString &error)
{
    const auto tr
        = [](const char *text) { return QCoreApplication::translate("HistoryFilter", text); };
    const auto time
        = [&](const QString &value, const char *name, qint64 fallback) -> std::optional<qint64> {
        if (value.isEmpty())
            return fallback;
        const std::optional<qint64> read = readHistoryTime(value);
        if (!read)
            error = tr("%1%2 %3 no es una fecha: escriba AAAA-MM-DD (la medianoche local de ese "
                       "día) u hora ISO 8601, como 2026-03-29T08:00:00")
                        .arg(prefix, QLatin1String(name), value);
        return read;
    };
    HistoryFilter filter;
    const std::optional<qint64> from
        = time(since, "since", nowUtcMs - HistoryFilter::DefaultSpanMs);
    if (!from)
        return std::nullopt;
    const std::optional<qint64> to = time(until, "until", nowUtcMs);
    if (!to)
        return std::nullopt;
    if (*from >= *to) {
        error = tr("%1since debe ser anterior a %1until: %2 no es anterior a %3")
                    .arg(prefix, historyTimeText(*from), historyTimeText(*to));
        return std::nullopt;
    }
    filter.sinceUtcMs = *from;
    filter.untilUtcMs = *to;
    if (!room.isEmpty()) {
        filter.room = roomOfCode(room);
        if (!filter.room) {
            error = tr("%1room %2 no es una habitación: use uno de estos códigos: %3")
                        .arg(prefix, room, roomCodeList());
            return std::nullopt;
        }
    }
    if (format.isEmpty())
        filter.json = jsonByDefault;
    else if (format == u"json" || format == u"csv")
        filter.json = format == u"json";
    else {
        error = tr("%1format %2 no se conoce: use csv o json").arg(prefix, format);
        return std::nullopt;
    }
    return filter;
}

// What the history's views make of the house's store: the spans each room
// was lit, the time lit per room and local day (summed in SQL, so that a
// month of a busy house is not fetched row by row), the energy from each
// room's watts, and the one CSV and JSON form of the changes that the
// command line and the page both give.
//
// Days are local days of the system's time zone, from one local midnight
// to the next: a day of a daylight-saving change lasts 23 or 25 hours.
// Times are written in local time with its offset, to the millisecond
// (2026-03-29T03:00:00.000+02:00).
#pragma once

#include "station/store/house_store.h"

#include <QByteArray>
#include <QDate>
#include <QHash>
#include <QString>
#include <QVector>

#include <array>
#include <optional>

struct LitSpan
{
    RoomId room = RoomId::bano;
    qint64 fromUtcMs = 0;
    qint64 toUtcMs = 0;
};

// The spans each room was lit within [fromUtcMs, toUtcMs), in room order
// and then in time, from what was lit at the start and the changes after.
// A gap's row ends nothing: the lights are taken as last known.
QVector<LitSpan> litSpans(const HouseHistory &history, qint64 fromUtcMs, qint64 toUtcMs);

struct LocalDay
{
    QDate date;
    qint64 startUtcMs = 0; // its local midnight
    qint64 endUtcMs = 0;   // the next day's
};
// The local days from first to last, both included.
QVector<LocalDay> localDays(QDate first, QDate last);
// The local day's midnight, in UTC milliseconds.
qint64 localMidnightUtcMs(QDate date);

using RoomMilliseconds = std::array<qint64, RoomCount>;

// Kilowatt-hours of a lamp of so many watts lit for so long.
double kilowattHours(int watts, qint64 litMs);

// A time as written on the command line (--since, --until) and in the
// page's links: YYYY-MM-DD (that local day's midnight) or a full ISO 8601
// time (local when it gives no offset). Nothing for anything else.
std::optional<qint64> readHistoryTime(const QString &text);
// A time as the history writes it: local, with its offset and milliseconds.
QString historyTimeText(qint64 utcMs);

// The one CSV form: a header, then a row per change in insertion order:
// time,room code,room name,lit (1/0),source; a gap is a row of its own,
// with no room and no lit, and "gap" as its source. UTF-8, CRLF lines.
QByteArray historyCsv(const HouseHistory &history);
// The same as JSON: {"desde","hasta","encendidasAlInicio":[codes],
// "cambios":[{"hora","codigo","cuarto","encendido","origen"}, ...]}, a gap
// as {"hora","hueco":true,"origen":"gap"}; QJsonDocument's indented form.
QByteArray historyJson(const HouseHistory &history, qint64 fromUtcMs, qint64 toUtcMs);

// The rows of a page of history read at a time: some hundreds of
// kilobytes of text, a few milliseconds of reading.
inline constexpr int HistoryPageRows = 2000;

// Either form piece by piece, for a history written as it is read: head(),
// then rows() for each page of changes in order, then tail(). The pieces
// together are historyCsv()'s or historyJson()'s bytes.
class HistoryText
{
public:
    HistoryText(bool json, qint64 fromUtcMs, qint64 toUtcMs, const HouseLights &litAtStart);

    QByteArray head() const;
    QByteArray rows(const QVector<HouseChange> &changes);
    QByteArray tail() const;

private:
    // A text as this form writes it (a JSON string as QJsonDocument writes
    // it, a CSV field), the last ones kept: sources repeat.
    QByteArray written(const QString &text);

    bool m_json;
    qint64 m_fromUtcMs;
    qint64 m_toUtcMs;
    HouseLights m_litAtStart;
    bool m_anyRow = false;
    QHash<QString, QByteArray> m_written;
};

// What a request for the history asks: lumstation --history's options and
// GET /api/history's query alike.
struct HistoryFilter
{
    static constexpr qint64 DefaultSpanMs = 7LL * 24 * 60 * 60 * 1000;

    qint64 sinceUtcMs = 0;
    qint64 untilUtcMs = 0;
    std::optional<RoomId> room; // all, when none
    bool json = false;

    // The changes in the filter's format.
    QByteArray text(const HouseHistory &history) const;
    // The same, piece by piece.
    HistoryText textOf(const HouseLights &litAtStart) const;
    // A reading of the filter's changes.
    HouseChangesCursor cursor() const;
};
// The filters as written (each empty for its default: since 7 days before
// now, until now, every room, csv unless jsonByDefault). A bad one gives
// nothing, and error says which and how to write it, naming each filter
// with the prefix ("--" on the command line).
std::optional<HistoryFilter> readHistoryFilter(const QString &since, const QString &until,
                                               const QString &room, const QString &format,
                                               bool jsonByDefault, QStringView prefix,
                                               qint64 nowUtcMs, QString &error);

// A read-only connection of its own on the store's file, for queries the
// store does not offer. Use it in the thread that made it.
class HouseHistoryReader
{
public:
    explicit HouseHistoryReader(const QString &path);
    ~HouseHistoryReader();

    // False, with errorString(), when the file cannot be read.
    bool open();
    QString errorString() const { return m_error; }

    // The time each room was lit on each day, one row per day, summed in
    // SQL; spans end at untilUtcMs at the latest (now, for today). A lit
    // span ends at the room's next change in time (the store's order for
    // what was lit before a time too); gaps end nothing.
    QVector<RoomMilliseconds> litPerDay(const QVector<LocalDay> &days, qint64 untilUtcMs);

private:
    // Span by span: slower, right whatever the rows.
    QVector<RoomMilliseconds> exactLitPerDay(const QVector<LocalDay> &days, qint64 toUtcMs);

    QString m_path;
    SqliteConnection m_connection;
    QString m_error;
};

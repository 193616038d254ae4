// The house's store with a year of a busy house in it (10 rooms, 200
// changes a day each: 730,000 rows) against an empty one: what the
// station's start pays for it (opening, taking the last state) and what the
// page's queries take. Run by bench/run.
//   store_bench [--rows N] [--rounds N]
#include "station/store/house_history.h"
#include "station/store/house_store.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

namespace {

constexpr qint64 DayMs = 24 * 3600 * 1000LL;

void print(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

[[noreturn]] void fail(const QString &why)
{
    std::fprintf(stderr, "store_bench: %s\n", qPrintable(why));
    std::exit(1);
}

// The median of rounds runs of what, in milliseconds.
double medianMs(int rounds, const std::function<void()> &what)
{
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        what();
        ms.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

// A new store, its schema made by the station's own code, then rows changes
// over the year before now, spread evenly with a little jitter, written in
// one transaction.
void makeStore(const QString &path, int rows)
{
    {
        HouseStore store(path);
        if (store.open() != HouseStore::Opened::Recording)
            fail(store.message());
    }
    if (rows == 0)
        return;
    {
        QSqlDatabase db
            = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fill"));
        db.setDatabaseName(path);
        if (!db.open())
            fail(db.lastError().text());
        QSqlQuery query(db);
        db.transaction();
        query.prepare(QStringLiteral(
            "INSERT INTO changes (at_utc_ms, room, lit, source) VALUES (?, ?, ?, 'panel')"));
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const qint64 step = 365 * DayMs / rows;
        std::mt19937 random(7);
        std::array<bool, RoomCount> lit{};
        for (int i = 0; i < rows; ++i) {
            const int room = int(random() % RoomCount);
            lit[room] = !lit[room];
            query.addBindValue(now - 365 * DayMs + i * step + qint64(random() % 1000));
            query.addBindValue(RoomTable[room].roomCode.toString());
            query.addBindValue(lit[room] ? 1 : 0);
            if (!query.exec())
                fail(query.lastError().text());
        }
        db.commit();
        query.finish();
        QSqlQuery(db).exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fill"));
}

// The process's peak resident memory in KiB (VmHWM).
qint64 peakKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

// Starts the peak anew from what is resident now; that figure, in KiB.
qint64 startPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
    clear.close();
    return peakKiB();
}

// What the station does with its store at start.
void openAndRestore(const QString &path)
{
    HouseStore store(path);
    if (store.open() != HouseStore::Opened::Recording)
        fail(store.message());
    const HouseLights lights = store.lastState();
    Q_UNUSED(lights);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption rowsOption(QStringLiteral("rows"),
                                        QStringLiteral("rows of the full store"),
                                        QStringLiteral("N"), QStringLiteral("730000"));
    const QCommandLineOption roundsOption(QStringLiteral("rounds"),
                                          QStringLiteral("runs of each figure"),
                                          QStringLiteral("N"), QStringLiteral("9"));
    parser.addOptions({rowsOption, roundsOption});
    parser.process(app);
    const int rows = parser.value(rowsOption).toInt();
    const int rounds = std::max(1, parser.value(roundsOption).toInt());

    QTemporaryDir folder;
    const QString empty = folder.filePath(QStringLiteral("empty.sqlite"));
    const QString full = folder.filePath(QStringLiteral("full.sqlite"));
    makeStore(empty, 0);
    QElapsedTimer filling;
    filling.start();
    makeStore(full, rows);
    print(QStringLiteral("The house's store: %1 rows written in %2 s; median of %3 runs each")
              .arg(rows)
              .arg(filling.elapsed() / 1000.0, 0, 'f', 1)
              .arg(rounds));

    const double emptyStart = medianMs(rounds, [&] { openAndRestore(empty); });
    const double fullStart = medianMs(rounds, [&] { openAndRestore(full); });
    print(QStringLiteral("| Start: open and take the last state | empty %1 ms | full %2 ms | "
                         "difference %3 ms (goal: under 20) |")
              .arg(emptyStart, 0, 'f', 2)
              .arg(fullStart, 0, 'f', 2)
              .arg(fullStart - emptyStart, 0, 'f', 2));

    HouseStore reader(full);
    if (reader.open(HouseStore::Access::ReadOnly) != HouseStore::Opened::ReadOnly)
        fail(reader.message());
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    qsizetype fetched = 0;
    const double day
        = medianMs(rounds, [&] { fetched = reader.changes(now - DayMs, now).changes.size(); });
    print(QStringLiteral("| A day's changes, every row (%1) | %2 ms |")
              .arg(fetched)
              .arg(day, 0, 'f', 2));
    const double month
        = medianMs(rounds, [&] { fetched = reader.changes(now - 30 * DayMs, now).changes.size(); });
    print(QStringLiteral("| 30 days' changes, every row (%1) | %2 ms |")
              .arg(fetched)
              .arg(month, 0, 'f', 2));

    // What the page's charts ask: each room's hours lit per local day over
    // the last 30 days, summed in SQL on a reader's own connection.
    HouseHistoryReader history(full);
    if (!history.open())
        fail(history.errorString());
    const QDate today = QDate::currentDate();
    const QVector<LocalDay> days = localDays(today.addDays(-29), today);
    const double chart = medianMs(rounds, [&] { history.litPerDay(days, now); });
    print(
        QStringLiteral("| The 30-day chart: hours lit per room and day | %1 ms (goal: under 50) |")
            .arg(chart, 0, 'f', 2));

    // The widest history (lumstation --history, GET /api/history) as the
    // station makes it: page by page, each page's text made and let go.
    for (const bool json : {false, true}) {
        HistoryFilter filter;
        filter.sinceUtcMs = 0;
        filter.untilUtcMs = now + DayMs;
        filter.json = json;
        const qint64 before = startPeak();
        QElapsedTimer timer;
        timer.start();
        HouseChangesCursor cursor = filter.cursor();
        HistoryText text = filter.textOf(reader.litBefore(filter.sinceUtcMs));
        qint64 bytes = text.head().size();
        QVector<HouseChange> page;
        qint64 read = 0;
        while (!cursor.done) {
            if (!reader.nextChanges(cursor, HistoryPageRows, page))
                fail(reader.errorString());
            read += page.size();
            bytes += text.rows(page).size();
        }
        bytes += text.tail().size();
        const double ms = timer.nsecsElapsed() / 1e6;
        print(QStringLiteral("| The widest history as %1, page by page (%2 rows, %3 MB) | %4 s, "
                             "peak memory %5 MB over the start (goal: under 50) |")
                  .arg(json ? QStringLiteral("JSON") : QStringLiteral("CSV"))
                  .arg(read)
                  .arg(bytes / 1e6, 0, 'f', 1)
                  .arg(ms / 1000, 0, 'f', 2)
                  .arg((peakKiB() - before) / 1024.0, 0, 'f', 1));
    }
    return 0;
}

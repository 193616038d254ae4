// The schedule's entries in the house's store, on real SQLite files: added,
// replaced, removed, switched on and off, refused as a set (names unique, at
// most 200), kept when the store is opened again, and the marker rewritten
// after each change and only then. Their days kept beside them: the day's
// draw of a spread is one, whoever reads it, and a restart of the runner
// inside the entries' window runs each of them once.
#include "station/schedule/schedule_book.h"
#include "station/schedule/schedule_runner.h"
#include "station/store/house_store.h"
#include "tests/support/sqlite_check.h"
#include "tests/support/stepped_clock.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

ScheduleEntry entryOf(const QString &name, const QString &when = "23:30",
                      const QString &command = "apagar", const QString &days = QString(),
                      const QString &spread = QString())
{
    QString error;
    const std::optional<ScheduleEntry> entry
        = parseScheduleEntry({name, when, days, spread, command, QString()}, true, error);
    if (!entry)
        qFatal("%s", qPrintable(error));
    return *entry;
}

// An entry as one line: name, when, days, spread, command, enabled.
QString lineOf(const ScheduleEntry &entry)
{
    const ScheduleFields fields = ScheduleFields::of(entry);
    return QStringList{fields.name,   fields.when,    fields.days,
                       fields.spread, fields.command, fields.enabled}
        .join(' ');
}

} // namespace

class ScheduleBookTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void edits_data();
    void edits();
    void keepsAtMost200();
    void reopenedStoreKeepsThem();
    void storeWithoutTheTableIsSaid();
    void tablesMadeByTheBook_data();
    void tablesMadeByTheBook();
    void fullStoreOpensUnchanged();
    void dayDrawnOnceWhoeverAsks();
    void daysNotKeptAreSaidOnce();
    void restartInsideTheWindowRunsEachOnce_data();
    void restartInsideTheWindowRunsEachOnce();

private:
    // The store made ready as the station does, and a book on it.
    void openStore();

    std::unique_ptr<QTemporaryDir> m_folder;
    QString m_path;
    std::unique_ptr<HouseStore> m_store;
    std::unique_ptr<ScheduleBook> m_book;
};

void ScheduleBookTest::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    m_path = m_folder->filePath("casa.sqlite");
    openStore();
}

void ScheduleBookTest::cleanup()
{
    m_book.reset();
    m_store.reset();
}

void ScheduleBookTest::openStore()
{
    m_book.reset();
    m_store = std::make_unique<HouseStore>(m_path);
    QCOMPARE(m_store->open(), HouseStore::Opened::Recording);
    m_book = std::make_unique<ScheduleBook>(m_path);
    QVERIFY2(m_book->open(), qPrintable(m_book->errorString()));
}

void ScheduleBookTest::edits_data()
{
    // Each step: "add NAME WHEN COMMAND", "replace OLD NAME WHEN COMMAND",
    // "remove NAME", "enable NAME", "disable NAME". All steps but the last
    // succeed; the last fails when `refusal` is given, and then changes nothing.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QStringList>("kept");

    QTest::newRow("add two, in order")
        << QStringList{"add cerrar 23:30 apagar", "add jardín anochecer+30 c1"} << QString()
        << QStringList{"cerrar 23:30 todos 0 apagar sí", "jardín anochecer+30 todos 0 c1 sí"};
    QTest::newRow("replace, name and all")
        << QStringList{"add cerrar 23:30 apagar", "replace CERRAR dormir 00:15 s"} << QString()
        << QStringList{"dormir 00:15 todos 0 s sí"};
    QTest::newRow("remove, letter case aside")
        << QStringList{"add cerrar 23:30 apagar", "add jardín 07:00 c1", "remove JARDÍN"}
        << QString() << QStringList{"cerrar 23:30 todos 0 apagar sí"};
    QTest::newRow("disable, then enable")
        << QStringList{"add cerrar 23:30 apagar", "disable cerrar"} << QString()
        << QStringList{"cerrar 23:30 todos 0 apagar no"};
    QTest::newRow("enable again") << QStringList{"add cerrar 23:30 apagar", "disable cerrar",
                                                 "enable cerrar"}
                                  << QString() << QStringList{"cerrar 23:30 todos 0 apagar sí"};
    QTest::newRow("a name twice") << QStringList{"add cerrar 23:30 apagar", "add Cerrar 22:00 c1"}
                                  << "ya existe" << QStringList{"cerrar 23:30 todos 0 apagar sí"};
    QTest::newRow("replace onto another's name")
        << QStringList{"add cerrar 23:30 apagar", "add jardín 07:00 c1",
                       "replace jardín cerrar 08:00 c1"}
        << "ya existe"
        << QStringList{"cerrar 23:30 todos 0 apagar sí", "jardín 07:00 todos 0 c1 sí"};
    QTest::newRow("remove one not there")
        << QStringList{"add cerrar 23:30 apagar", "remove nada"}
        << "no hay ningún horario llamado «nada»" << QStringList{"cerrar 23:30 todos 0 apagar sí"};
    QTest::newRow("enable one not there")
        << QStringList{"enable nada"} << "no hay ningún horario llamado «nada»" << QStringList{};
    QTest::newRow("replace one not there")
        << QStringList{"replace nada algo 07:00 c1"} << "no hay ningún horario llamado «nada»"
        << QStringList{};
}

void ScheduleBookTest::edits()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, refusal);
    QFETCH(QStringList, kept);

    const QString marker = ScheduleBook::markerPath(m_path);
    for (int i = 0; i < steps.size(); ++i) {
        const QStringList words = steps[i].split(' ');
        const QString &what = words[0];
        QFile::remove(marker);
        bool done = false;
        if (what == "add")
            done = m_book->add(entryOf(words[1], words[2], words[3]));
        else if (what == "replace")
            done = m_book->replace(words[1], entryOf(words[2], words[3], words[4]));
        else if (what == "remove")
            done = m_book->remove(words[1]);
        else
            done = m_book->setEnabled(words[1], what == "enable");
        const bool refused = i == steps.size() - 1 && !refusal.isEmpty();
        QCOMPARE(done, !refused);
        // A station hears of a change made, and of no other.
        QCOMPARE(QFileInfo::exists(marker), !refused);
        if (refused)
            QVERIFY2(m_book->errorString().contains(refusal), qPrintable(m_book->errorString()));
        else
            QVERIFY2(m_book->errorString().isEmpty(), qPrintable(m_book->errorString()));
    }
    const std::optional<QVector<ScheduleEntry>> entries = m_book->entries();
    QVERIFY2(entries && m_book->errorString().isEmpty(), qPrintable(m_book->errorString()));
    QStringList lines;
    for (const ScheduleEntry &entry : *entries)
        lines << lineOf(entry);
    QCOMPARE(lines, kept);
}

void ScheduleBookTest::keepsAtMost200()
{
    for (int i = 0; i < ScheduleEntry::MaxEntries; ++i)
        QVERIFY2(m_book->add(entryOf(QString("h%1").arg(i))), qPrintable(m_book->errorString()));
    QVERIFY(!m_book->add(entryOf("uno más")));
    QVERIFY2(m_book->errorString().contains("demasiados horarios"),
             qPrintable(m_book->errorString()));
    QCOMPARE(m_book->entries()->size(), ScheduleEntry::MaxEntries);
    // One out, one in.
    QVERIFY(m_book->remove("h0"));
    QVERIFY2(m_book->add(entryOf("uno más")), qPrintable(m_book->errorString()));
}

void ScheduleBookTest::reopenedStoreKeepsThem()
{
    ScheduleEntry weekdays = entryOf("pasillo", "07:00", "c3", "lu-vi");
    QVERIFY(m_book->add(weekdays));
    QVERIFY(m_book->add(entryOf("jardín", "anochecer-15", "c1")));
    QVERIFY(m_book->setEnabled("jardín", false));
    const QVector<ScheduleEntry> before = *m_book->entries();

    m_book.reset();
    m_store.reset();
    openStore();
    const std::optional<QVector<ScheduleEntry>> after = m_book->entries();
    QVERIFY2(after && m_book->errorString().isEmpty(), qPrintable(m_book->errorString()));
    QCOMPARE(after->size(), 2);
    QVERIFY(*after == before);
    QCOMPARE(after->at(0), weekdays);
    QVERIFY(!after->at(1).enabled);
}

void ScheduleBookTest::storeWithoutTheTableIsSaid()
{
    ScheduleBook book(m_folder->filePath("ninguno.sqlite"));
    QVERIFY(!book.open());
    QVERIFY2(book.errorString().contains("no existe"), qPrintable(book.errorString()));
}

void ScheduleBookTest::tablesMadeByTheBook_data()
{
    // A store as an earlier station left it at a version: the book makes
    // the schedule's tables that version counts, with the schema they
    // always had. A file the store never prepared gets none.
    QTest::addColumn<int>("version");
    QTest::addColumn<QStringList>("made");
    QTest::newRow("none") << 0 << QStringList();
    QTest::newRow("history only") << 1 << QStringList();
    QTest::newRow("entries") << 2 << QStringList{"schedules"};
    QTest::newRow("remembered") << 3 << QStringList{"schedules"};
    QTest::newRow("their days") << 4 << QStringList{"schedules", "schedule_days"};
}

void ScheduleBookTest::tablesMadeByTheBook()
{
    QFETCH(int, version);
    QFETCH(QStringList, made);
    const QString path = m_folder->filePath("anterior.sqlite");
    {
        SqliteCheck check(path);
        QVERIFY(check.exec("PRAGMA journal_mode=WAL"));
        QVERIFY(check.exec(QStringLiteral("PRAGMA user_version = %1").arg(version)));
    }
    const auto tables = [&] {
        QStringList names;
        SqliteCheck check(path);
        QSqlQuery query(check.db());
        query.exec("SELECT name FROM sqlite_master WHERE type = 'table' AND name LIKE 'schedule%' "
                   "ORDER BY name DESC");
        while (query.next())
            names << query.value(0).toString();
        return names;
    };
    {
        ScheduleBook book(path);
        QCOMPARE(book.open(), !made.isEmpty());
        if (made.isEmpty())
            QVERIFY2(book.errorString().contains("no tiene horarios"),
                     qPrintable(book.errorString()));
    }
    QCOMPARE(tables(), made);
    QCOMPARE(SqliteCheck(path).value("PRAGMA user_version").toInt(), version);
    if (version != HouseStore::SchemaVersion)
        return;
    // The schema is the one earlier versions wrote.
    SqliteCheck check(path);
    QCOMPARE(check.value("SELECT sql FROM sqlite_master WHERE name = 'schedules'").toString(),
             QString("CREATE TABLE schedules (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE "
                     "COLLATE NOCASE, at_when TEXT NOT NULL, days TEXT NOT NULL, spread INTEGER "
                     "NOT NULL, command TEXT NOT NULL, enabled INTEGER NOT NULL)"));
    QCOMPARE(check.value("SELECT sql FROM sqlite_master WHERE name = 'schedule_days'").toString(),
             QString("CREATE TABLE schedule_days (entry INTEGER NOT NULL, day TEXT NOT NULL, "
                     "spread INTEGER NOT NULL, ran_utc_ms INTEGER, PRIMARY KEY (entry, day))"));
}

void ScheduleBookTest::fullStoreOpensUnchanged()
{
    // A store that has the schedule's tables is only read by a book.
    const auto bytes = [this] {
        QByteArray all;
        for (const char *suffix : {"", "-wal"}) {
            QFile file(m_path + QLatin1String(suffix));
            if (file.open(QIODevice::ReadOnly))
                all += file.readAll();
        }
        return all;
    };
    m_book.reset();
    m_store.reset();
    const QByteArray before = bytes();
    QVERIFY(!before.isEmpty());
    ScheduleBook book(m_path);
    QVERIFY2(book.open(), qPrintable(book.errorString()));
    QCOMPARE(bytes(), before);
}

void ScheduleBookTest::dayDrawnOnceWhoeverAsks()
{
    const ScheduleEntry entry = entryOf("jardín", "20:00", "j", QString(), "120");
    QVERIFY(m_book->add(entry));
    const QDate day(2026, 12, 14);
    // The station and two command lines, each on its own connection.
    ScheduleDays station(m_path);
    const int drawn = station.spread(entry, day);
    QVERIFY(qAbs(drawn) <= 120);
    for (int i = 0; i < 2; ++i) {
        ScheduleDays commandLine(m_path);
        QCOMPARE(commandLine.spread(entry, day), drawn);
        QCOMPARE(commandLine.lastRunDay(entry), QDate());
    }
    // A run is kept, and read by whoever comes next.
    station.setRan(entry, day, QDateTime(day, QTime(19, 0), Qt::UTC));
    QCOMPARE(ScheduleDays(m_path).lastRunDay(entry), day);
    QCOMPARE(station.takeProblem(), QString());

    // Renamed and edited, the entry keeps its days; removed, it loses them.
    const ScheduleEntry renamed = entryOf("jardín de noche", "21:00", "j", QString(), "120");
    QVERIFY(m_book->replace(entry.name, renamed));
    QCOMPARE(ScheduleDays(m_path).spread(renamed, day), drawn);
    QCOMPARE(ScheduleDays(m_path).lastRunDay(renamed), day);
    QVERIFY(m_book->remove(renamed.name));
    QVERIFY(m_book->add(renamed));
    QCOMPARE(ScheduleDays(m_path).lastRunDay(renamed), QDate());
}

void ScheduleBookTest::daysNotKeptAreSaidOnce()
{
    const ScheduleEntry entry = entryOf("jardín", "20:00", "j", QString(), "120");
    QVERIFY(m_book->add(entry));
    m_book.reset();
    m_store.reset();
    // The table gone, as from a hand that edited the file.
    QVERIFY(SqliteCheck(m_path).exec("DROP TABLE schedule_days"));

    ScheduleDays days(m_path);
    const QDate day(2026, 12, 14);
    const int drawn = days.spread(entry, day);
    const QString problem = days.takeProblem();
    QVERIFY2(problem.contains("se llevan en memoria"), qPrintable(problem));
    QVERIFY2(problem.contains("schedule_days"), qPrintable(problem));
    // Kept in memory meanwhile, and said only once.
    days.setRan(entry, day, QDateTime(day, QTime(19, 0), Qt::UTC));
    QCOMPARE(days.spread(entry, day), drawn);
    QCOMPARE(days.lastRunDay(entry), day);
    QCOMPARE(days.spread(entry, day.addDays(1)), days.spread(entry, day.addDays(1)));
    QCOMPARE(days.takeProblem(), QString());
}

void ScheduleBookTest::restartInsideTheWindowRunsEachOnce_data()
{
    QTest::addColumn<QString>("when");
    QTest::addColumn<QDateTime>("from");
    QTest::addColumn<QDateTime>("until");

    QTest::newRow("an ordinary day")
        << "08:00" << QDateTime::fromString("2026-12-14T07:45:00+01:00", Qt::ISODate)
        << QDateTime::fromString("2026-12-14T08:15:00+01:00", Qt::ISODate);
    // The clocks go back at 03:00: the window comes twice, and runs once.
    QTest::newRow("the repeated hour")
        << "02:30" << QDateTime::fromString("2026-10-25T02:15:00+02:00", Qt::ISODate)
        << QDateTime::fromString("2026-10-25T02:45:00+01:00", Qt::ISODate);
}

void ScheduleBookTest::restartInsideTheWindowRunsEachOnce()
{
    QFETCH(QString, when);
    QFETCH(QDateTime, from);
    QFETCH(QDateTime, until);
    constexpr int Entries = 10;
    constexpr qint64 StepMs = 60 * 1000;
    const QTimeZone zone("Europe/Madrid");
    for (int i = 0; i < Entries; ++i)
        QVERIFY(m_book->add(entryOf(QString("h%1").arg(i), when, "c1", QString(), "10")));
    const QVector<ScheduleEntry> entries = *m_book->entries();

    // lumstation --schedule list, run five times: each draws what is not
    // drawn yet, and every one shows the same times.
    const auto listed = [&](const QDateTime &now) {
        ScheduleDays days(m_path);
        QVector<QDateTime> times;
        for (const ScheduleEntry &entry : entries)
            times << nextRun(entry, std::nullopt, zone, now, days).at;
        return times;
    };
    const QVector<QDateTime> promised = listed(from.toUTC());
    for (int i = 0; i < 4; ++i)
        QCOMPARE(listed(from.toUTC()), promised);

    // The station, restarted between the fifth and the sixth run.
    QVector<QDateTime> sorted = promised;
    std::sort(sorted.begin(), sorted.end());
    const QDateTime restartAt = sorted[Entries / 2 - 1].addSecs(30);
    SteppedClock clock(from.toUTC());
    QHash<QString, QVector<QDateTime>> ran;
    int runs = 0;
    int restarts = 0;
    while (clock.now() < until.toUTC()) {
        ScheduleRunner runner(&clock, zone);
        runner.setGuardInterval(20);
        runner.setDays(std::make_unique<ScheduleDays>(m_path));
        connect(&runner, &ScheduleRunner::due, this, [&](const QString &name) {
            ran[name] << clock.now();
            ++runs;
        });
        runner.setEntries(entries);
        // The page shows what the list showed, or the next day once run.
        for (int i = 0; i < Entries; ++i) {
            if (ran.contains(entries[i].name))
                QVERIFY(runner.nextRuns()[i].at > promised[i].addSecs(20 * 3600));
            else
                QCOMPARE(runner.nextRuns()[i].at, promised[i]);
        }
        while (clock.now() < until.toUTC() && (restarts > 0 || clock.now() < restartAt)) {
            clock.step(StepMs);
            // A burst leaves 50 ms apart: all of it before the next step.
            int before = 0;
            do {
                before = runs;
                clock.advance(80);
            } while (runs != before);
        }
        ++restarts;
    }
    QCOMPARE(restarts, 2);
    QVERIFY2(ran.size() == Entries, qPrintable(QStringList(ran.keys()).join(' ')));
    for (int i = 0; i < Entries; ++i) {
        const QVector<QDateTime> &times = ran[entries[i].name];
        QCOMPARE(times.size(), 1);
        // At the time listed, as soon as the stepped clock got there.
        QVERIFY2(
            times[0] >= promised[i] && times[0] < promised[i].addMSecs(StepMs + 1000),
            qPrintable(times[0].toString(Qt::ISODate) + " / " + promised[i].toString(Qt::ISODate)));
    }
    // Listed after the window, each awaits the next day.
    const QVector<QDateTime> next = listed(clock.now());
    for (int i = 0; i < Entries; ++i)
        QVERIFY(next[i] > promised[i].addSecs(20 * 3600));
}

QTEST_GUILESS_MAIN(ScheduleBookTest)
#include "tst_schedule_book.moc"

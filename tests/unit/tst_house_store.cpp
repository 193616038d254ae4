// The house's store on real SQLite files: what is recorded is read back, in
// insertion order, across restarts; newer, corrupt, unwritable, locked and
// shared stores; pruning. Its writer waits BatchMs before a batch, not
// BatchIntervalMs: the same writer on a short time scale.
#include "station/store/house_store.h"
#include "tests/support/read_only_path.h"
#include "tests/support/sqlite_check.h"

#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

namespace {

constexpr qint64 Always = std::numeric_limits<qint64>::max();
constexpr int WriteWaitMs = 10000;
constexpr int BatchMs = 10;
// Long enough for a write that another program's lock holds up (SQLite's
// busy time, 250 ms) to be retried.
constexpr int RetriedMs = 300;

// A store whose writer waits BatchMs.
class ShortBatchStore : public HouseStore
{
public:
    explicit ShortBatchStore(const QString &path)
        : HouseStore(path)
    {
        setBatchInterval(BatchMs);
    }
};

HouseChange change(qint64 atUtcMs, RoomId room, bool lit, const QString &source = "panel")
{
    return HouseChange{atUtcMs, room, lit, source};
}

QVector<HouseChange> everything(const HouseStore &store)
{
    return store.changes(std::numeric_limits<qint64>::min(), Always).changes;
}

QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

Q_DECLARE_METATYPE(QVector<HouseChange>)

bool operator==(const HouseChange &a, const HouseChange &b)
{
    return a.atUtcMs == b.atUtcMs && a.room == b.room && a.lit == b.lit && a.source == b.source;
}

class HouseStoreTest : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void oneRoomAndWhatWasLitBefore();
    void restartKeepsLastState();
    void clockSetBackKeepsOrder();
    void readsPageByPage_data();
    void readsPageByPage();
    void newerVersionRefusedAndUntouched_data();
    void newerVersionRefusedAndUntouched();
    void corruptFileSetAside_data();
    void corruptFileSetAside();
    void unwritableStore_data();
    void unwritableStore();
    void foreignDatabaseUntouched();
    void lockedAtOpen();
    void lockedStoreRetriesWithOneMessage();
    void overflowWhileLockedMarksGap();
    void secondStationRunsWithoutHistory();
    void readerSeesWhatStationWrites();
    void pruneKeepsEachRoomsLastChange();
    void versionOneStoreKeptAndMigrated();
    void rememberedAcrossRestarts();

private:
    QTemporaryDir m_folder;
    int m_files = 0;
    QString newPath() { return m_folder.filePath(QStringLiteral("casa%1.sqlite").arg(++m_files)); }
};

void HouseStoreTest::roundTrip_data()
{
    QTest::addColumn<QVector<HouseChange>>("recorded");
    QTest::newRow("one") << QVector<HouseChange>{change(1000, RoomId::cuarto1, true)};
    QTest::newRow("every room, sources with accents")
        << QVector<HouseChange>{change(10, RoomId::bano, true, "web: José Ñúñez"),
                                change(11, RoomId::cocina, true, "tcp 127.0.0.1"),
                                change(12, RoomId::cuarto1, true, "mqtt"),
                                change(13, RoomId::cuarto2, true, "rutina"),
                                change(14, RoomId::cuarto3, true, "horario"),
                                change(15, RoomId::garage, true),
                                change(16, RoomId::jardin, true),
                                change(17, RoomId::pasillo, true),
                                change(18, RoomId::patio, true),
                                change(19, RoomId::sala, false)};
    QVector<HouseChange> many; // more than a batch: several transactions
    for (int i = 0; i < 3 * HouseStore::BatchSize + 7; ++i)
        many.append(change(1'700'000'000'000 + i, RoomId(i % RoomCount), i % 3 == 0));
    QTest::newRow("more than a batch") << many;
}

void HouseStoreTest::roundTrip()
{
    QFETCH(QVector<HouseChange>, recorded);
    ShortBatchStore store(newPath());
    QCOMPARE(store.open(), HouseStore::Opened::Recording);
    QVERIFY2(store.message().isEmpty(), qPrintable(store.message()));
    for (const HouseChange &each : recorded)
        store.record(each);
    QTRY_COMPARE_WITH_TIMEOUT(everything(store).size(), recorded.size(), WriteWaitMs);
    QCOMPARE(everything(store), recorded);
}

void HouseStoreTest::oneRoomAndWhatWasLitBefore()
{
    ShortBatchStore store(newPath());
    QCOMPARE(store.open(), HouseStore::Opened::Recording);
    const QVector<HouseChange> recorded{
        change(100, RoomId::sala, true),    change(200, RoomId::cocina, true),
        change(300, RoomId::sala, false),   change(400, RoomId::sala, true),
        change(500, RoomId::cocina, false),
    };
    for (const HouseChange &each : recorded)
        store.record(each);
    QTRY_COMPARE_WITH_TIMEOUT(everything(store).size(), recorded.size(), WriteWaitMs);

    const HouseHistory sala = store.changes(250, 450, RoomId::sala);
    QCOMPARE(sala.changes, (QVector<HouseChange>{recorded[2], recorded[3]}));
    HouseLights before{};
    before[int(RoomId::sala)] = true;
    before[int(RoomId::cocina)] = true;
    QCOMPARE(sala.litAtStart, before);
    QCOMPARE(store.changes(250, 450).changes, (QVector<HouseChange>{recorded[2], recorded[3]}));
    QCOMPARE(store.changes(0, 100).changes.size(), 0); // the end is not in the span
}

void HouseStoreTest::restartKeepsLastState()
{
    const QString path = newPath();
    HouseLights lit{};
    {
        ShortBatchStore store(path);
        QCOMPARE(store.open(), HouseStore::Opened::Recording);
        QCOMPARE(store.lastState(), lit); // empty: all dark
        store.record(change(1, RoomId::cuarto1, true));
        store.record(change(2, RoomId::cuarto3, true));
        store.record(change(3, RoomId::sala, true));
        store.record(change(4, RoomId::garage, true));
        store.record(change(5, RoomId::garage, false));
        // Destroyed at once: what is queued is written on the way out.
    }
    lit[int(RoomId::cuarto1)] = lit[int(RoomId::cuarto3)] = lit[int(RoomId::sala)] = true;
    ShortBatchStore again(path);
    QCOMPARE(again.open(), HouseStore::Opened::Recording);
    QCOMPARE(again.lastState(), lit);
    QCOMPARE(everything(again).size(), 5);
}

void HouseStoreTest::clockSetBackKeepsOrder()
{
    const QString path = newPath();
    const QVector<HouseChange> recorded{
        change(5'000, RoomId::patio, true),
        change(3'000, RoomId::patio, false), // the clock was set back
        change(9'000, RoomId::patio, true),  // and forward
        change(4'000, RoomId::patio, false),
    };
    {
        ShortBatchStore store(path);
        QCOMPARE(store.open(), HouseStore::Opened::Recording);
        for (const HouseChange &each : recorded)
            store.record(each);
    }
    ShortBatchStore store(path);
    QCOMPARE(store.open(), HouseStore::Opened::Recording);
    QCOMPARE(everything(store), recorded);
    QCOMPARE(store.lastState()[int(RoomId::patio)],
             false); // the last recorded, not the latest time
}

void HouseStoreTest::readsPageByPage_data()
{
    QTest::addColumn<int>("pageRows");
    QTest::addColumn<bool>("oneRoom");

    for (const int rows : {1, 2, 3, 50})
        for (const bool oneRoom : {false, true})
            QTest::addRow("%d a page, %s", rows, oneRoom ? "sala and the gaps" : "every room")
                << rows << oneRoom;
}

void HouseStoreTest::readsPageByPage()
{
    QFETCH(int, pageRows);
    QFETCH(bool, oneRoom);
    ShortBatchStore store(newPath());
    QCOMPARE(store.open(), HouseStore::Opened::Recording);
    // Times out of the span between those in it, the clock set back, a gap.
    const QVector<HouseChange> recorded{
        change(50, RoomId::sala, true),
        change(150, RoomId::sala, false),
        change(900, RoomId::cocina, true),
        change(120, RoomId::cocina, false),
        change(160, RoomId::bano, false, GapSource.toString()),
        change(170, RoomId::sala, true),
        change(10, RoomId::patio, true),
        change(180, RoomId::patio, false),
        change(199, RoomId::sala, false),
        change(200, RoomId::sala, true),
    };
    for (const HouseChange &each : recorded)
        store.record(each);
    QTRY_COMPARE_WITH_TIMEOUT(everything(store).size(), recorded.size(), WriteWaitMs);

    HouseChangesCursor cursor{100, 200, std::nullopt};
    if (oneRoom)
        cursor.room = RoomId::sala;
    QVector<HouseChange> read;
    QVector<HouseChange> page;
    int pages = 0;
    // Bounded: one page more than the rows, at one a page.
    while (!cursor.done && pages <= recorded.size()) {
        QVERIFY2(store.nextChanges(cursor, pageRows, page), qPrintable(store.errorString()));
        QVERIFY(page.size() <= pageRows);
        read += page;
        ++pages;
        // What comes after the first page is the next reading's.
        if (pages == 1) {
            store.record(change(110, RoomId::sala, true));
            QTRY_COMPARE_WITH_TIMEOUT(everything(store).size(), recorded.size() + 1, WriteWaitMs);
        }
    }
    QVERIFY(cursor.done);
    QVector<HouseChange> expected;
    for (const HouseChange &each : recorded)
        if (each.atUtcMs >= 100 && each.atUtcMs < 200
            && (!oneRoom || each.isGap() || each.room == RoomId::sala))
            expected.append(each);
    QCOMPARE(read, expected);
    QCOMPARE(store.changes(100, 200, cursor.room).changes.size(), expected.size() + 1);

    HouseChangesCursor nothing{300, 400, std::nullopt};
    QVERIFY(store.nextChanges(nothing, pageRows, page));
    QVERIFY(page.isEmpty());
    QVERIFY(nothing.done);
}

void HouseStoreTest::newerVersionRefusedAndUntouched_data()
{
    QTest::addColumn<QString>("journal");
    QTest::newRow("rollback journal") << "DELETE";
    QTest::newRow("WAL") << "WAL";
}

void HouseStoreTest::newerVersionRefusedAndUntouched()
{
    QFETCH(QString, journal);
    const QString path = newPath();
    {
        SqliteCheck check(path);
        QVERIFY(check.exec("PRAGMA journal_mode=" + journal));
        QVERIFY(check.exec("CREATE TABLE changes (id INTEGER PRIMARY KEY, novedad BLOB)"));
        QVERIFY(check.exec("PRAGMA user_version = 7"));
    }
    const QByteArray before = bytesOf(path);
    QVERIFY(!before.isEmpty());
    for (const HouseStore::Access access :
         {HouseStore::Access::Record, HouseStore::Access::ReadOnly}) {
        ShortBatchStore store(path);
        QCOMPARE(store.open(access), HouseStore::Opened::Refused);
        QVERIFY2(store.message().contains("más nueva") && store.message().contains(path)
                     && store.message().contains("7"),
                 qPrintable(store.message()));
        QVERIFY(!store.isRecording());
        store.record(change(1, RoomId::sala, true)); // nothing, and no crash
    }
    QCOMPARE(bytesOf(path), before);
    QCOMPARE(QDir(m_folder.path()).entryList({QFileInfo(path).fileName() + ".corrupto-*"}).size(),
             0);
}

void HouseStoreTest::corruptFileSetAside_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("text") << QByteArray("Esto no es una base de datos.\n").repeated(200);
    QByteArray header("SQLite format 3");
    header.append('\0');
    header.append(QByteArray(4080, '\x5a'));
    QTest::newRow("SQLite's header, the rest garbage") << header;
}

void HouseStoreTest::corruptFileSetAside()
{
    QFETCH(QByteArray, bytes);
    const QString path = newPath();
    writeFile(path, bytes);
    ShortBatchStore store(path);
    QCOMPARE(store.open(), HouseStore::Opened::Recording);
    const QStringList setAside
        = QDir(m_folder.path()).entryList({QFileInfo(path).fileName() + ".corrupto-*"});
    QCOMPARE(setAside.size(), 1);
    QVERIFY(QRegularExpression(R"(\.corrupto-\d{8}T\d{9}Z$)").match(setAside[0]).hasMatch());
    const QString setAsidePath = m_folder.filePath(setAside[0]);
    QCOMPARE(bytesOf(setAsidePath), bytes);
    QVERIFY2(store.message().contains(QDir::toNativeSeparators(setAsidePath)),
             qPrintable(store.message()));

    store.record(change(1, RoomId::jardin, true));
    QTRY_COMPARE_WITH_TIMEOUT(everything(store).size(), 1, WriteWaitMs);
}

void HouseStoreTest::unwritableStore_data()
{
    QTest::addColumn<bool>("fileExists");
    QTest::newRow("read-only folder, no store yet") << false;
    QTest::newRow("read-only store") << true;
}

void HouseStoreTest::unwritableStore()
{
    QFETCH(bool, fileExists);
    QTemporaryDir folder;
    const QString path = folder.filePath("casa.sqlite");
    if (fileExists) {
        ShortBatchStore store(path);
        QCOMPARE(store.open(), HouseStore::Opened::Recording);
        store.record(change(1, RoomId::sala, true));
    }
    ReadOnlyPath readOnly(fileExists ? path : folder.path());
    if (!readOnly.isReadOnly())
        LUM_SKIP_UNLESS_CI("chattr cannot make the path read-only on this machine");
    const QByteArray before = bytesOf(path);
    ShortBatchStore store(path);
    QSignalSpy problems(&store, &HouseStore::problem);
    QCOMPARE(store.open(), HouseStore::Opened::Failed);
    QVERIFY2(store.message().contains("No se puede escribir")
                 && store.message().contains("sin historial"),
             qPrintable(store.message()));
    store.record(change(2, RoomId::sala, false)); // the caller goes on
    QCOMPARE(store.lastState(), HouseLights{});
    QTest::qWait(2 * BatchMs);
    QCOMPARE(problems.size(), 0); // the one message is open()'s
    QCOMPARE(bytesOf(path), before);
}

void HouseStoreTest::foreignDatabaseUntouched()
{
    const QString path = newPath();
    {
        SqliteCheck other(path);
        QVERIFY(other.exec("CREATE TABLE USUARIOS (ID INTEGER PRIMARY KEY, NOMBRE TEXT)"));
    }
    const QByteArray before = bytesOf(path);
    ShortBatchStore store(path);
    QCOMPARE(store.open(), HouseStore::Opened::Failed);
    QVERIFY2(store.message().contains("otra cosa"), qPrintable(store.message()));
    QCOMPARE(bytesOf(path), before);
}

void HouseStoreTest::lockedAtOpen()
{
    const QString path = newPath();
    SqliteCheck other(path); // another program has the file, in its own journal mode
    QVERIFY(other.exec("CREATE TABLE suya (x)"));
    QVERIFY(other.exec("BEGIN EXCLUSIVE"));
    ShortBatchStore store(path);
    QCOMPARE(store.open(), HouseStore::Opened::Failed);
    QVERIFY2(store.message().contains("ningún otro programa")
                 && store.message().contains("sin historial"),
             qPrintable(store.message()));
    QVERIFY(other.exec("ROLLBACK"));
    QCOMPARE(other.value("PRAGMA journal_mode").toString(), QStringLiteral("delete"));
}

void HouseStoreTest::lockedStoreRetriesWithOneMessage()
{
    const QString path = newPath();
    ShortBatchStore store(path);
    QCOMPARE(store.open(), HouseStore::Opened::Recording);
    QSignalSpy problems(&store, &HouseStore::problem);
    QSignalSpy recoveries(&store, &HouseStore::recovered);
    QVector<HouseChange> recorded;
    {
        SqliteCheck other(path); // another program holds the write lock
        QVERIFY(other.exec("BEGIN IMMEDIATE"));
        for (int i = 0; i < 5; ++i) {
            recorded.append(change(i, RoomId::cocina, i % 2 == 0));
            store.record(recorded.last());
        }
        QTRY_COMPARE_WITH_TIMEOUT(problems.size(), 1, WriteWaitMs);
        QVERIFY2(problems.at(0).at(0).toString().contains("No se puede escribir el historial"),
                 qPrintable(problems.at(0).at(0).toString()));
        QTest::qWait(RetriedMs); // retries, and still one message
        QCOMPARE(problems.size(), 1);
        QCOMPARE(everything(store).size(), 0);
        QVERIFY(other.exec("ROLLBACK"));
    }
    QTRY_COMPARE_WITH_TIMEOUT(everything(store).size(), recorded.size(), WriteWaitMs);
    QCOMPARE(everything(store), recorded); // nothing lost: no gap
    QCOMPARE(problems.size(), 1);
    // The return is said too, once.
    QTRY_COMPARE(recoveries.size(), 1);
    QVERIFY2(recoveries.at(0).at(0).toString().contains("se escribe de nuevo"),
             qPrintable(recoveries.at(0).at(0).toString()));
    store.record(change(100, RoomId::sala, true));
    QTRY_COMPARE_WITH_TIMEOUT(everything(store).size(), recorded.size() + 1, WriteWaitMs);
    QCOMPARE(recoveries.size(), 1);
}

void HouseStoreTest::overflowWhileLockedMarksGap()
{
    const QString path = newPath();
    ShortBatchStore store(path);
    QCOMPARE(store.open(), HouseStore::Opened::Recording);
    QSignalSpy problems(&store, &HouseStore::problem);
    constexpr int Lost = 5;
    {
        SqliteCheck other(path);
        QVERIFY(other.exec("BEGIN IMMEDIATE"));
        for (int i = 0; i < HouseStore::QueueLimit + Lost; ++i)
            store.record(change(1000 + i, RoomId(i % RoomCount), true));
        QTRY_COMPARE_WITH_TIMEOUT(problems.size(), 1, WriteWaitMs);
        QVERIFY(other.exec("ROLLBACK"));
    }
    QTRY_COMPARE_WITH_TIMEOUT(everything(store).size(), HouseStore::QueueLimit + 1,
                              HouseStore::LongestRetryMs + WriteWaitMs);
    const QVector<HouseChange> written = everything(store);
    QVERIFY(written.first().isGap());
    QCOMPARE(written.first().atUtcMs, 1000);      // the first change lost
    QCOMPARE(written.at(1).atUtcMs, 1000 + Lost); // then the oldest kept
    QCOMPARE(written.last().atUtcMs, 1000 + HouseStore::QueueLimit + Lost - 1);
    // A gap belongs to every room's history.
    QVERIFY(store.changes(0, Always, RoomId::sala).changes.first().isGap());
}

void HouseStoreTest::secondStationRunsWithoutHistory()
{
    const QString path = newPath();
    ShortBatchStore first(path);
    QCOMPARE(first.open(), HouseStore::Opened::Recording);
    first.record(change(1, RoomId::pasillo, true));
    QTRY_COMPARE_WITH_TIMEOUT(everything(first).size(), 1, WriteWaitMs);

    ShortBatchStore second(path);
    QCOMPARE(second.open(), HouseStore::Opened::ReadOnly);
    QVERIFY2(second.message().contains("ya lo usa otra estación")
                 && second.message().contains(QString::number(QCoreApplication::applicationPid()))
                 && second.message().contains("sin historial"),
             qPrintable(second.message()));
    QVERIFY(!second.isRecording());
    QCOMPARE(second.lastState()[int(RoomId::pasillo)], true);
    second.record(change(2, RoomId::pasillo, false));
    QTest::qWait(2 * BatchMs);
    QCOMPARE(everything(first).size(), 1);
}

void HouseStoreTest::readerSeesWhatStationWrites()
{
    const QString path = newPath();
    ShortBatchStore station(path);
    QCOMPARE(station.open(), HouseStore::Opened::Recording);
    station.record(change(1, RoomId::bano, true));
    QTRY_COMPARE_WITH_TIMEOUT(everything(station).size(), 1, WriteWaitMs);

    ShortBatchStore reader(path);
    QCOMPARE(reader.open(HouseStore::Access::ReadOnly), HouseStore::Opened::ReadOnly);
    QVERIFY2(reader.message().isEmpty(), qPrintable(reader.message()));
    QCOMPARE(everything(reader).size(), 1);
    station.record(change(2, RoomId::bano, false));
    QTRY_COMPARE_WITH_TIMEOUT(everything(reader).size(), 2, WriteWaitMs);
    QCOMPARE(reader.lastState(), HouseLights{});

    ShortBatchStore missing(m_folder.filePath("no-existe.sqlite"));
    QCOMPARE(missing.open(HouseStore::Access::ReadOnly), HouseStore::Opened::Failed);
    QVERIFY(missing.message().contains("No existe"));
    QVERIFY(!QFileInfo::exists(m_folder.filePath("no-existe.sqlite")));
}

void HouseStoreTest::pruneKeepsEachRoomsLastChange()
{
    ShortBatchStore store(newPath());
    QCOMPARE(store.open(), HouseStore::Opened::Recording);
    QSignalSpy pruned(&store, &HouseStore::pruned);
    store.record(change(100, RoomId::sala, true)); // sala's last change: kept however old
    store.record(change(200, RoomId::cocina, true));
    store.record(change(300, RoomId::cocina, false));
    store.record(change(400, RoomId::cocina, true));
    store.record(change(5000, RoomId::cocina, false));
    QTRY_COMPARE_WITH_TIMEOUT(everything(store).size(), 5, WriteWaitMs);
    store.prune(1000);
    QTRY_COMPARE_WITH_TIMEOUT(pruned.size(), 1, WriteWaitMs);
    QCOMPARE(pruned.at(0).at(0).toInt(), 3);
    QCOMPARE(everything(store),
             (QVector<HouseChange>{change(100, RoomId::sala, true),
                                   change(5000, RoomId::cocina, false)}));
    HouseLights lit{};
    lit[int(RoomId::sala)] = true;
    QCOMPARE(store.lastState(), lit);
}

void HouseStoreTest::versionOneStoreKeptAndMigrated()
{
    // A store as the first version wrote it, with a change in it.
    const QString path = newPath();
    {
        SqliteCheck check(path);
        QVERIFY(check.exec("PRAGMA journal_mode=WAL"));
        QVERIFY(check.exec("CREATE TABLE changes (id INTEGER PRIMARY KEY, at_utc_ms INTEGER NOT "
                           "NULL, room TEXT, lit INTEGER, source TEXT NOT NULL)"));
        QVERIFY(check.exec("INSERT INTO changes (at_utc_ms, room, lit, source) "
                           "VALUES (1, 's', 1, 'panel')"));
        QVERIFY(check.exec("PRAGMA user_version = 1"));
    }
    HouseLights lit{};
    lit[int(RoomId::sala)] = true;
    {
        // A reader takes it as it is, and writes nothing.
        ShortBatchStore reader(path);
        QCOMPARE(reader.open(HouseStore::Access::ReadOnly), HouseStore::Opened::ReadOnly);
        QVERIFY2(reader.message().isEmpty(), qPrintable(reader.message()));
        QCOMPARE(reader.lastState(), lit);
        QCOMPARE(reader.remembered("mqtt/topic"), std::nullopt);
    }
    QCOMPARE(SqliteCheck(path).value("PRAGMA user_version").toInt(), 1);

    ShortBatchStore station(path);
    QCOMPARE(station.open(), HouseStore::Opened::Recording);
    QCOMPARE(station.lastState(), lit);
    QCOMPARE(everything(station).size(), 1);
    QCOMPARE(station.remembered("mqtt/topic"), std::nullopt);
    QCOMPARE(SqliteCheck(path).value("PRAGMA user_version").toInt(), HouseStore::SchemaVersion);
}

void HouseStoreTest::rememberedAcrossRestarts()
{
    const QString path = newPath();
    {
        ShortBatchStore store(path);
        QCOMPARE(store.open(), HouseStore::Opened::Recording);
        store.remember("mqtt/topic", "lum/casa");
        store.remember("mqtt/topic", "lum/otra"); // the last one holds
        store.remember("mqtt/discovery_prefix", "homeassistant");
        QTRY_COMPARE_WITH_TIMEOUT(store.remembered("mqtt/topic"), QString("lum/otra"), WriteWaitMs);
    }
    ShortBatchStore again(path);
    QCOMPARE(again.open(), HouseStore::Opened::Recording);
    QCOMPARE(again.remembered("mqtt/topic"), QString("lum/otra"));
    QCOMPARE(again.remembered("mqtt/discovery_prefix"), QString("homeassistant"));
    QCOMPARE(again.remembered("nunca"), std::nullopt);

    // A second station reads it, and remembers nothing.
    ShortBatchStore second(path);
    QCOMPARE(second.open(), HouseStore::Opened::ReadOnly);
    second.remember("mqtt/topic", "lum/tercera");
    QTest::qWait(2 * BatchMs);
    QCOMPARE(again.remembered("mqtt/topic"), QString("lum/otra"));
}

QTEST_GUILESS_MAIN(HouseStoreTest)
#include "tst_house_store.moc"

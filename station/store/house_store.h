#pragma once

#include "shared/core/rooms.h"
#include "station/store/sqlite_connection.h"

#include <QObject>
#include <QString>
#include <QVector>

#include <QLockFile>

#include <array>
#include <memory>
#include <optional>

class QThread;
class HouseStoreWriter;

// One change of the house as the line last set it. The time is the
// clock's, kept as given: history is ordered by insertion, so a clock set
// back or forward never reorders it.
struct HouseChange
{
    qint64 atUtcMs = 0;
    RoomId room = RoomId::bano;
    bool lit = false;
    QString source; // the command's CommandSource::text(): "panel", "web tobiel", ...

    // A row that marks changes lost while the store could not be written;
    // its time is the first lost change's, its room and lit mean nothing.
    bool isGap() const;
};

// The source of a gap's row.
inline constexpr QStringView GapSource = u"gap";

// Every room's light, in RoomId order.
using HouseLights = std::array<bool, RoomCount>;

struct HouseHistory
{
    // Each room as its change with the latest time before the span left it.
    HouseLights litAtStart{};
    QVector<HouseChange> changes; // in the span, in insertion order, gaps included
};

// A reading of the changes in a span page by page, in insertion order (the
// id), each page a short query of its own resumed after the last row read,
// so that a year's history is never held whole nor a read kept open while
// a slow reader takes its time. The rows are those there when the first
// page was read: later ones are for the next reading.
struct HouseChangesCursor
{
    qint64 fromUtcMs = 0;
    qint64 toUtcMs = 0;
    std::optional<RoomId> room; // all, when none; a room's reading has the gaps too

    qint64 afterId = -1; // the last row read; none before the first page
    qint64 lastId = -1;  // the span's last row, set by the first page
    bool done = false;
};

// The house's store: its last state and its history in one SQLite file,
// through Qt SQL, in WAL mode so that another process (lumstation
// --history) reads while the station writes. Its schema's version is
// PRAGMA user_version, brought up to SchemaVersion by migrations in code:
// 1 the changes, 2 the schedule's entries, 3 a key/value table of small
// facts to remember (what the MQTT bridge last announced, the away mode's
// state), 4 each schedule entry's days (its draws, its runs). Each table
// has one owner that makes it: the store makes its own (1, 3); the
// schedule's (2, 4) are the schedule's to make (ScheduleBook::open()), the
// store only moving the version past them. A reader takes an older file as
// it is (what it lacks reads as empty).
//
// Opening (synchronous, at start):
// - A file written by a newer version is refused (Opened::Refused, the
//   caller exits with status 2) and left as it was: nothing is written to it
//   before its version is read.
// - A file SQLite cannot read as a database is never overwritten: it is
//   renamed, its name kept and a UTC stamp to the millisecond added
//   (casa.sqlite.corrupto-20250102T030405678Z, with its -wal and -shm), a
//   new store is started, and message() says where the old one went. A
//   reader (Access::ReadOnly) only says it cannot read it.
// - One station records at a time: the lock file PATH.lock (QLockFile; the
//   lock of a process that is gone, killed with SIGKILL for one, is taken
//   over). A second station pointed at the same store runs WITHOUT HISTORY:
//   open() gives Opened::ReadOnly and message() says which process holds
//   it; lastState() and changes() still read, record() does nothing.
// - A database of something else (no version, tables of its own) is left
//   as it was: Opened::Failed.
// - A store that cannot be written (folder or file read-only) gives
//   Opened::Failed and one message; the station goes on without history.
//
// Recording never blocks the caller on the disk: record() queues the change
// in memory and a worker thread, with a connection of its own, writes the
// queue in one transaction BatchIntervalMs after the first change waiting,
// or at once when BatchSize are waiting. kill -9 loses only what is still
// queued: at a house's pace that is at most one batch (BatchSize changes,
// or BatchIntervalMs' worth); never the file (synchronous=NORMAL in WAL
// mode: a commit survives the process being killed, and a power cut loses
// at most the last commits, never the file's consistency).
//
// A write that fails (file read-only, disk full, locked by another
// program) is rolled back and emits problem() once, until a write succeeds
// again, then recovered() once; it is retried with a back-off that doubles
// from BatchIntervalMs up to LongestRetryMs, never in a busy loop.
// Meanwhile the queue keeps at most QueueLimit changes, dropping the
// oldest; when writing comes back, a gap row (source GapSource, at the
// first lost change's time) is written before the changes kept, so the
// history shows the hole. While nothing was lost no gap is written: the
// late changes carry their own times.
//
// The destructor writes what is queued, one try: what a failing store
// cannot take then is lost (problem() has already been said).
//
// Reading (lastState(), changes()) is synchronous on the caller's
// connection and sees what is committed, not what is queued.
class HouseStore : public QObject
{
    Q_OBJECT

public:
    static constexpr int SchemaVersion = 4;
    static constexpr int BatchSize = 50;
    static constexpr int BatchIntervalMs = 200;
    static constexpr int QueueLimit = 10000;
    static constexpr int LongestRetryMs = 30000;

    enum class Access {
        Record,  // the station: takes the lock, migrates, records
        ReadOnly // a reader (lumstation --history): no lock, nothing written
    };
    enum class Opened {
        Recording, // the store records (message() may tell of a file set aside)
        ReadOnly,  // reads only: asked for, or another station records
        Refused,   // written by a newer version: left untouched, exit 2
        Failed     // cannot be used: run without history
    };

    explicit HouseStore(const QString &path, QObject *parent = nullptr);
    // Writes what is queued (one try) and stops the worker.
    ~HouseStore() override;

    // casa.sqlite in the user's data folder.
    static QString defaultPath();

    // For tests on short time scales, before open(): the wait before a batch
    // is written, and the first retry's; BatchIntervalMs otherwise. (The
    // writer keeps its own thread, so a test's clock does not drive it.)
    void setBatchInterval(int ms) { m_batchIntervalMs = ms; }

    // Once. The default path's folder is made when missing; a folder named
    // by the user must exist, so that a mistyped path is noticed.
    Opened open(Access access = Access::Record);
    // What open() has to say to the user, in Spanish; empty when all went well.
    QString message() const { return m_message; }
    QString path() const { return m_path; }
    bool isRecording() const { return m_worker != nullptr; }
    // Another station records in it: this one reads only.
    bool heldByAnotherStation() const { return m_heldByAnotherStation; }

    // Queues the change; does nothing unless recording.
    void record(const HouseChange &change);

    // The rooms as last recorded, for setting the house at start.
    HouseLights lastState() const;
    // Changes with fromUtcMs <= time < toUtcMs, of one room (and the gaps)
    // or of all, in insertion order; and what was lit at fromUtcMs.
    HouseHistory changes(qint64 fromUtcMs, qint64 toUtcMs,
                         std::optional<RoomId> room = std::nullopt) const;
    // Each room as its change with the latest time before the time left it.
    HouseLights litBefore(qint64 utcMs) const;
    // The cursor's next changes, at most limit of them, the cursor moved
    // past them; none and cursor.done at its end. False, with
    // errorString(), when the store cannot be read.
    bool nextChanges(HouseChangesCursor &cursor, int limit, QVector<HouseChange> &page) const;
    // Why the last read that failed did.
    QString errorString() const { return m_error; }
    // A small fact kept for the next start (version 2's table remembered):
    // written by the worker like the changes, and only while recording.
    void remember(const QString &key, const QString &value);
    // What was last remembered under key and committed; nothing in an
    // older store (read-only, not yet migrated) or when never said.
    std::optional<QString> remembered(const QString &key) const;
    // Deletes, in the worker, the changes older than the time, except each
    // room's last one (the state to restore); emits pruned().
    void prune(qint64 olderThanUtcMs);

signals:
    // A write failed: once until writing comes back.
    void problem(const QString &message);
    // Writing works again after problem(): once, with the line to say.
    void recovered(const QString &message);
    void pruned(int rowsDeleted);

private:
    enum class Readiness { Ready, Newer, Unreadable, Unusable };
    Readiness prepare(bool writing, QString &error);
    QString setAside(const QString &why);
    Opened openReading(const QString &why);
    Opened finish(Opened result, const QString &message);
    QString refusal(int version) const;

    QString m_path;
    SqliteConnection m_connection;
    QString m_message;
    mutable QString m_error;
    int m_batchIntervalMs = BatchIntervalMs;
    int m_version = 0;
    std::unique_ptr<QLockFile> m_lock;
    bool m_heldByAnotherStation = false;
    QThread *m_thread = nullptr;
    HouseStoreWriter *m_worker = nullptr;
};

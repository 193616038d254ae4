#include "station/store/house_store.h"

#include "shared/core/termination_signals.h"
#include "station/core/owner_only.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QVariant>

#include <deque>

namespace {

QString nativePath(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

QString codeOfRoom(RoomId room)
{
    return roomEntry(room).roomCode.toString();
}

} // namespace

bool HouseChange::isGap() const
{
    return source == GapSource;
}

// The worker: its own connection, the queue, the batches, the retries.
class HouseStoreWriter : public QObject
{
    Q_OBJECT

public:
    HouseStoreWriter(const QString &path, int batchIntervalMs)
        : m_path(path)
        , m_batchIntervalMs(batchIntervalMs)
        , m_retryMs(batchIntervalMs)
    { }

    // From the caller's thread.
    void enqueue(const HouseChange &change)
    {
        int waiting = 0;
        {
            QMutexLocker locker(&m_mutex);
            if (int(m_queue.size()) >= HouseStore::QueueLimit) {
                if (m_lost == 0)
                    m_firstLostAtUtcMs = m_queue.front().atUtcMs;
                ++m_lost;
                m_queue.pop_front();
            }
            m_queue.push_back(change);
            waiting = int(m_queue.size());
        }
        // Only the first change waiting and a full batch wake the worker.
        if (waiting == 1)
            QMetaObject::invokeMethod(this, &HouseStoreWriter::changesWaiting,
                                      Qt::QueuedConnection);
        else if (waiting == HouseStore::BatchSize)
            QMetaObject::invokeMethod(this, &HouseStoreWriter::batchFull, Qt::QueuedConnection);
    }

    void start()
    {
        m_timer = new QTimer(this);
        m_timer->setSingleShot(true);
        connect(m_timer, &QTimer::timeout, this, &HouseStoreWriter::writeQueue);
        if (m_connection.open(m_path)) {
            QSqlQuery pragma(m_connection.database());
            pragma.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
        }
    }

    void stop()
    {
        writeQueue();
        delete m_timer;
        m_timer = nullptr;
        m_connection.close();
    }

    void prune(qint64 olderThanUtcMs)
    {
        QSqlDatabase db = m_connection.database();
        QSqlQuery query(db);
        query.prepare(
            QStringLiteral("DELETE FROM changes WHERE at_utc_ms < ? AND id NOT IN "
                           "(SELECT MAX(id) FROM changes WHERE room IS NOT NULL GROUP BY room)"));
        query.addBindValue(olderThanUtcMs);
        if (!query.exec()) {
            failed(SqliteConnection::errorText(query.lastError()));
            return;
        }
        emit pruned(query.numRowsAffected());
    }

    void remember(const QString &key, const QString &value)
    {
        QSqlDatabase db = m_connection.database();
        QSqlQuery query(db);
        query.prepare(
            QStringLiteral("INSERT OR REPLACE INTO remembered (key, value) VALUES (?, ?)"));
        query.addBindValue(key);
        query.addBindValue(value);
        if (!query.exec())
            failed(SqliteConnection::errorText(query.lastError()));
    }

signals:
    void problem(const QString &message);
    void recovered(const QString &message);
    void pruned(int rowsDeleted);

private:
    void changesWaiting()
    {
        if (m_timer && !m_timer->isActive())
            m_timer->start(m_batchIntervalMs);
    }

    // While writing fails, only the back-off's timer tries again.
    void batchFull()
    {
        if (!m_failing)
            writeQueue();
    }

    void writeQueue()
    {
        if (!m_timer)
            return;
        m_timer->stop();
        std::deque<HouseChange> batch;
        int lost = 0;
        qint64 firstLostAtUtcMs = 0;
        {
            QMutexLocker locker(&m_mutex);
            batch.swap(m_queue);
            lost = m_lost;
            firstLostAtUtcMs = m_firstLostAtUtcMs;
            m_lost = 0;
        }
        if (batch.empty() && lost == 0)
            return;
        if (lost > 0) {
            HouseChange gap;
            gap.atUtcMs = firstLostAtUtcMs;
            gap.source = GapSource.toString();
            batch.push_front(gap);
        }
        const QString error = write(batch);
        if (error.isEmpty()) {
            if (m_failing)
                emit recovered(tr("El historial de la casa se escribe de nuevo en %1")
                                   .arg(nativePath(m_path)));
            m_failing = false;
            m_retryMs = m_batchIntervalMs;
            return;
        }
        // Back in front of what came meanwhile, so that order is kept; the
        // gap's row is made again at the next try; beyond the bound the
        // oldest go.
        {
            QMutexLocker locker(&m_mutex);
            if (lost > 0)
                batch.pop_front();
            batch.insert(batch.end(), m_queue.begin(), m_queue.end());
            m_queue.swap(batch);
            std::optional<qint64> firstLost;
            if (lost > 0)
                firstLost = firstLostAtUtcMs;
            while (int(m_queue.size()) > HouseStore::QueueLimit) {
                if (!firstLost)
                    firstLost = m_queue.front().atUtcMs;
                ++lost;
                m_queue.pop_front();
            }
            if (firstLost)
                m_firstLostAtUtcMs = *firstLost;
            m_lost += lost;
        }
        failed(error);
        m_timer->start(m_retryMs);
        m_retryMs = qMin(m_retryMs * 2, HouseStore::LongestRetryMs);
    }

    // One transaction; the error's text, or empty when written.
    QString write(const std::deque<HouseChange> &batch)
    {
        QSqlDatabase db = m_connection.database();
        if (!db.isOpen() && !db.open())
            return SqliteConnection::errorText(db.lastError());
        if (!db.transaction())
            return SqliteConnection::errorText(db.lastError());
        QSqlQuery insert(db);
        insert.prepare(QStringLiteral(
            "INSERT INTO changes (at_utc_ms, room, lit, source) VALUES (?, ?, ?, ?)"));
        for (const HouseChange &change : batch) {
            const bool gap = change.isGap();
            insert.bindValue(0, change.atUtcMs);
            insert.bindValue(1, gap ? QVariant() : QVariant(codeOfRoom(change.room)));
            insert.bindValue(2, gap ? QVariant() : QVariant(change.lit ? 1 : 0));
            insert.bindValue(3, change.source);
            if (!insert.exec()) {
                const QString error = SqliteConnection::errorText(insert.lastError());
                insert.finish();
                db.rollback();
                return error;
            }
        }
        insert.finish();
        if (!db.commit()) {
            const QString error = SqliteConnection::errorText(db.lastError());
            db.rollback();
            return error;
        }
        return {};
    }

    void failed(const QString &error)
    {
        if (m_failing)
            return;
        m_failing = true;
        emit problem(
            tr("No se puede escribir el historial de la casa en %1: %2. La estación sigue "
               "funcionando sin guardarlo y lo reintenta cada vez más espaciado (hasta cada %3 s); "
               "si se pierde algún cambio, el historial marcará el hueco. Libere espacio en el "
               "disco, dé permiso de escritura o cierre el programa que tiene el fichero.")
                .arg(nativePath(m_path), error)
                .arg(HouseStore::LongestRetryMs / 1000));
    }

    const QString m_path;
    SqliteConnection m_connection{QStringLiteral("casa-escritura")};
    QMutex m_mutex;
    std::deque<HouseChange> m_queue; // under m_mutex
    int m_lost = 0;                  // under m_mutex
    qint64 m_firstLostAtUtcMs = 0;   // under m_mutex
    const int m_batchIntervalMs;
    QTimer *m_timer = nullptr;
    bool m_failing = false;
    int m_retryMs;
};

HouseStore::HouseStore(const QString &path, QObject *parent)
    : QObject(parent)
    , m_path(path.isEmpty() ? defaultPath() : path)
    , m_connection(QStringLiteral("casa"))
{ }

HouseStore::~HouseStore()
{
    if (m_worker) {
        QMetaObject::invokeMethod(m_worker, &HouseStoreWriter::stop, Qt::BlockingQueuedConnection);
        m_thread->quit();
        m_thread->wait();
        delete m_worker;
        delete m_thread;
    }
    m_connection.close();
}

QString HouseStore::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
        + QStringLiteral("/casa.sqlite");
}

HouseStore::Opened HouseStore::finish(Opened result, const QString &message)
{
    m_message = message;
    if (result == Opened::Refused || result == Opened::Failed)
        m_connection.close();
    return result;
}

QString HouseStore::refusal(int version) const
{
    return tr("El almacén de la casa %1 lo escribió una versión más nueva de lumstation (esquema "
              "%2; esta entiende hasta el %3) y no se toca. Actualice lumstation o indique otro "
              "almacén con --store.")
        .arg(nativePath(m_path))
        .arg(version)
        .arg(SchemaVersion);
}

HouseStore::Opened HouseStore::open(Access access)
{
    if (access == Access::Record)
        ignoreFileSizeSignal();
    const QFileInfo file(m_path);
    const QDir folder = file.absoluteDir();
    const QString withoutHistory = tr(" La estación sigue sin historial.");
    if (file.exists() && !file.isFile())
        return finish(Opened::Failed,
                      tr("%1 no es un fichero: indique otro almacén de la casa con --store.")
                              .arg(nativePath(m_path))
                          + withoutHistory);
    if (access == Access::ReadOnly)
        return openReading({});

    if (!folder.exists() && (m_path != defaultPath() || !makeOwnerOnlyFolder(folder.path())))
        return finish(Opened::Failed,
                      tr("No existe la carpeta %1 del almacén de la casa y no se puede crear: "
                         "créela o indique otro almacén con --store.")
                              .arg(nativePath(folder.path()))
                          + withoutHistory);
    const QString cannotWrite
        = tr("No se puede escribir en el almacén de la casa %1: dé permiso de escritura en la "
             "carpeta %2 y en el fichero, o indique otro almacén con --store.")
              .arg(nativePath(m_path), nativePath(folder.path()))
        + withoutHistory;

    m_lock = std::make_unique<QLockFile>(m_path + QStringLiteral(".lock"));
    m_lock->setStaleLockTime(0); // a live station's lock is never old: only a dead one's goes
    if (!m_lock->tryLock(0)) {
        if (m_lock->error() != QLockFile::LockFailedError)
            return finish(Opened::Failed, cannotWrite);
        qint64 pid = 0;
        QString host;
        QString program;
        m_lock->getLockInfo(&pid, &host, &program);
        m_lock.reset();
        m_heldByAnotherStation = true;
        return openReading(tr("El almacén de la casa %1 ya lo usa otra estación (proceso %2 en "
                              "%3): esta estación sigue sin historial. Indique otro almacén con "
                              "--store para tener historial en las dos.")
                               .arg(nativePath(m_path))
                               .arg(pid)
                               .arg(host));
    }
    if ((file.exists() && !file.isWritable()) || !QFileInfo(folder.path()).isWritable())
        return finish(Opened::Failed, cannotWrite);
    // The file is made 0600 before SQLite first opens it: its -wal and -shm
    // take the main file's mode. Those an older station left readable by
    // others are made their owner's, and so is the station's own folder.
    if (m_path == defaultPath())
        tightenToOwner(folder.path());
    if (!createOwnerOnlyFile(m_path))
        return finish(Opened::Failed, cannotWrite);
    for (const char *suffix : {"-wal", "-shm", ".lock", ".horarios"})
        tightenToOwner(m_path + QLatin1String(suffix));

    QString error;
    QString setAsideMessage;
    Readiness readiness = prepare(true, error);
    if (readiness == Readiness::Unreadable) {
        setAsideMessage = setAside(error);
        if (setAsideMessage.isEmpty())
            return finish(Opened::Failed,
                          tr("El almacén de la casa %1 no se puede leer (%2) ni apartar: "
                             "muévalo o indique otro almacén con --store.")
                                  .arg(nativePath(m_path), error)
                              + withoutHistory);
        createOwnerOnlyFile(m_path);
        readiness = prepare(true, error);
    }
    if (readiness == Readiness::Newer)
        return finish(Opened::Refused, refusal(m_version));
    if (readiness != Readiness::Ready)
        return finish(
            Opened::Failed,
            tr("No se puede usar el almacén de la casa %1: %2. Compruebe que ningún otro programa "
               "lo tenga abierto y que quede espacio en el disco, o indique otro almacén con "
               "--store.")
                    .arg(nativePath(m_path), error)
                + withoutHistory);

    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("almacén de la casa"));
    m_worker = new HouseStoreWriter(m_path, m_batchIntervalMs);
    m_worker->moveToThread(m_thread);
    connect(m_worker, &HouseStoreWriter::problem, this, &HouseStore::problem);
    connect(m_worker, &HouseStoreWriter::recovered, this, &HouseStore::recovered);
    connect(m_worker, &HouseStoreWriter::pruned, this, &HouseStore::pruned);
    m_thread->start();
    QMetaObject::invokeMethod(m_worker, &HouseStoreWriter::start, Qt::QueuedConnection);
    return finish(Opened::Recording, setAsideMessage);
}

HouseStore::Opened HouseStore::openReading(const QString &why)
{
    if (!QFileInfo::exists(m_path))
        return finish(Opened::Failed,
                      tr("No existe el almacén de la casa %1: no hay historial que leer.")
                          .arg(nativePath(m_path)));
    QString error;
    const Readiness readiness = prepare(false, error);
    if (readiness == Readiness::Newer)
        return finish(Opened::Refused, refusal(m_version));
    if (readiness != Readiness::Ready)
        return finish(
            Opened::Failed,
            tr("No se puede leer el almacén de la casa %1: %2.").arg(nativePath(m_path), error));
    return finish(Opened::ReadOnly, why);
}

HouseStore::Readiness HouseStore::prepare(bool writing, QString &error)
{
    if (!m_connection.open(m_path,
                           writing ? SqliteConnection::Access::ReadWrite
                                   : SqliteConnection::Access::ReadOnly)) {
        error = m_connection.errorString();
        return Readiness::Unusable;
    }
    QSqlDatabase db = m_connection.database();
    QSqlQuery query(db);
    // Whether the file is a database at all, what says SQLite: 26 (not a
    // database) or 11 (malformed).
    const auto unreadable = [&](const QSqlQuery &failed) {
        error = SqliteConnection::errorText(failed.lastError());
        const QString code = failed.lastError().nativeErrorCode();
        return code == QLatin1String("26") || code == QLatin1String("11") ? Readiness::Unreadable
                                                                          : Readiness::Unusable;
    };
    // The version is read before anything is written: a newer file stays as it was.
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next())
        return unreadable(query);
    m_version = query.value(0).toInt();
    query.finish();
    if (m_version > SchemaVersion)
        return Readiness::Newer;
    if (!writing) {
        // An older store has the history; what it lacks reads as empty.
        if (m_version < 1) {
            error = tr("la estación aún no lo ha preparado");
            return Readiness::Unusable;
        }
    } else {
        // A database of something else, named by mistake, is not made ours.
        if (m_version == 0) {
            if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master")) || !query.next())
                return unreadable(query);
            const bool foreign = query.value(0).toInt() > 0;
            query.finish();
            if (foreign) {
                error = tr("es una base de datos de otra cosa, y no se toca");
                return Readiness::Unusable;
            }
        }
        if (!query.exec(QStringLiteral("PRAGMA journal_mode=WAL")))
            return unreadable(query);
        query.finish();
        // The migrations, one version at a time, each in its transaction.
        const QStringList toVersion1{
            QStringLiteral("CREATE TABLE changes (id INTEGER PRIMARY KEY, at_utc_ms INTEGER NOT "
                           "NULL, room TEXT, lit INTEGER, source TEXT NOT NULL)"),
            // An index on room is in (room, id) order: a room's last change is one step.
            QStringLiteral("CREATE INDEX changes_room ON changes (room)"),
            QStringLiteral("CREATE INDEX changes_time ON changes (at_utc_ms)"),
            // What was lit at a time: one step too.
            QStringLiteral("CREATE INDEX changes_room_time ON changes (room, at_utc_ms)"),
            QStringLiteral("PRAGMA user_version = 1"),
        };
        // Versions 2 and 4 count the schedule's tables, its entries and
        // their days: the schedule owns and makes them (ScheduleBook::open());
        // the store only moves the version.
        const QStringList toVersion2{QStringLiteral("PRAGMA user_version = 2")};
        // Small facts to remember (what the MQTT bridge last announced).
        const QStringList toVersion3{
            QStringLiteral("CREATE TABLE remembered (key TEXT PRIMARY KEY, value TEXT NOT NULL)"),
            QStringLiteral("PRAGMA user_version = 3"),
        };
        const QStringList toVersion4{QStringLiteral("PRAGMA user_version = 4")};
        const std::array<const QStringList *, SchemaVersion> migrations{&toVersion1, &toVersion2,
                                                                        &toVersion3, &toVersion4};
        for (int version = m_version; version < SchemaVersion; ++version) {
            if (!db.transaction()) {
                error = SqliteConnection::errorText(db.lastError());
                return Readiness::Unusable;
            }
            for (const QString &statement : *migrations[version]) {
                if (!query.exec(statement)) {
                    const Readiness readiness = unreadable(query);
                    query.finish();
                    db.rollback();
                    return readiness;
                }
            }
            if (!db.commit()) {
                error = SqliteConnection::errorText(db.lastError());
                db.rollback();
                return Readiness::Unusable;
            }
            m_version = version + 1;
        }
    }
    // Reads the last row: a damaged table shows here rather than later.
    if (!query.exec(QStringLiteral("SELECT id FROM changes ORDER BY id DESC LIMIT 1")))
        return unreadable(query);
    query.finish();
    return Readiness::Ready;
}

QString HouseStore::setAside(const QString &why)
{
    m_connection.close();
    const QString stamp
        = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddTHHmmsszzzZ"));
    const QString setAsidePath = m_path + QStringLiteral(".corrupto-") + stamp;
    if (!QFile::rename(m_path, setAsidePath))
        return {};
    // A journal left beside belongs to the old file, never to the new one.
    for (const QString &suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")})
        if (QFileInfo::exists(m_path + suffix))
            QFile::rename(m_path + suffix, setAsidePath + suffix);
    return tr("El almacén de la casa %1 no se puede leer (%2): se ha apartado, sin borrarlo, como "
              "%3 y se empieza uno nuevo.")
        .arg(nativePath(m_path), why, nativePath(setAsidePath));
}

void HouseStore::record(const HouseChange &change)
{
    if (m_worker)
        m_worker->enqueue(change);
}

void HouseStore::prune(qint64 olderThanUtcMs)
{
    if (m_worker)
        QMetaObject::invokeMethod(
            m_worker, [worker = m_worker, olderThanUtcMs] { worker->prune(olderThanUtcMs); },
            Qt::QueuedConnection);
}

void HouseStore::remember(const QString &key, const QString &value)
{
    if (m_worker)
        QMetaObject::invokeMethod(
            m_worker, [worker = m_worker, key, value] { worker->remember(key, value); },
            Qt::QueuedConnection);
}

std::optional<QString> HouseStore::remembered(const QString &key) const
{
    if (!m_connection.isAdded() || m_version < 3)
        return std::nullopt;
    QSqlQuery query(m_connection.database());
    query.prepare(QStringLiteral("SELECT value FROM remembered WHERE key = ?"));
    query.addBindValue(key);
    if (!query.exec() || !query.next())
        return std::nullopt;
    return query.value(0).toString();
}

HouseLights HouseStore::lastState() const
{
    HouseLights lit{};
    if (!m_connection.isAdded())
        return lit;
    QSqlQuery query(m_connection.database());
    query.prepare(
        QStringLiteral("SELECT lit FROM changes WHERE room = ? ORDER BY id DESC LIMIT 1"));
    for (const RoomEntry &entry : RoomTable) {
        query.addBindValue(entry.roomCode.toString());
        if (query.exec() && query.next())
            lit[int(entry.id)] = query.value(0).toInt() != 0;
        query.finish();
    }
    return lit;
}

HouseLights HouseStore::litBefore(qint64 utcMs) const
{
    HouseLights lit{};
    if (!m_connection.isAdded())
        return lit;
    QSqlQuery before(m_connection.database());
    before.prepare(QStringLiteral("SELECT lit FROM changes WHERE room = ? AND at_utc_ms < ? "
                                  "ORDER BY at_utc_ms DESC, id DESC LIMIT 1"));
    for (const RoomEntry &entry : RoomTable) {
        before.addBindValue(entry.roomCode.toString());
        before.addBindValue(utcMs);
        if (before.exec() && before.next())
            lit[int(entry.id)] = before.value(0).toInt() != 0;
        before.finish();
    }
    return lit;
}

bool HouseStore::nextChanges(HouseChangesCursor &cursor, int limit,
                             QVector<HouseChange> &page) const
{
    m_error.clear();
    page.clear();
    if (cursor.done)
        return true;
    if (!m_connection.isAdded()) {
        m_error = tr("el almacén no está abierto");
        return false;
    }
    const QSqlDatabase db = m_connection.database();
    if (cursor.afterId < 0) {
        // The span's first and last rows, through the index on time: the
        // pages then walk only the ids between them.
        QSqlQuery bounds(db);
        bounds.prepare(QStringLiteral("SELECT MIN(id), MAX(id) FROM changes "
                                      "WHERE at_utc_ms >= ? AND at_utc_ms < ?"));
        bounds.addBindValue(cursor.fromUtcMs);
        bounds.addBindValue(cursor.toUtcMs);
        if (!bounds.exec() || !bounds.next()) {
            m_error = SqliteConnection::errorText(bounds.lastError());
            return false;
        }
        if (bounds.value(0).isNull()) {
            cursor.done = true;
            return true;
        }
        cursor.afterId = bounds.value(0).toLongLong() - 1;
        cursor.lastId = bounds.value(1).toLongLong();
    }
    QSqlQuery query(db);
    query.setForwardOnly(true);
    // "+" keeps SQLite on the ids: by the index on time it would sort the
    // whole span for every page.
    query.prepare(QStringLiteral("SELECT id, at_utc_ms, room, lit, source FROM changes "
                                 "WHERE id > ? AND id <= ? AND +at_utc_ms >= ? AND +at_utc_ms < ? "
                                 "AND (? IS NULL OR +room = ? OR +room IS NULL) "
                                 "ORDER BY id LIMIT ?"));
    const QVariant roomCode = cursor.room ? QVariant(codeOfRoom(*cursor.room))
                                          : QVariant(QMetaType::fromType<QString>());
    query.addBindValue(cursor.afterId);
    query.addBindValue(cursor.lastId);
    query.addBindValue(cursor.fromUtcMs);
    query.addBindValue(cursor.toUtcMs);
    query.addBindValue(roomCode);
    query.addBindValue(roomCode);
    query.addBindValue(limit);
    if (!query.exec()) {
        m_error = SqliteConnection::errorText(query.lastError());
        return false;
    }
    int rows = 0;
    while (query.next()) {
        ++rows;
        cursor.afterId = query.value(0).toLongLong();
        HouseChange change;
        change.atUtcMs = query.value(1).toLongLong();
        change.source = query.value(4).toString();
        // None for a gap's row or a code unknown.
        const std::optional<RoomId> changed = roomOfCode(query.value(2).toString());
        if (changed)
            change.room = *changed;
        else if (!change.isGap())
            continue; // a room this version does not know
        change.lit = query.value(3).toInt() != 0;
        page.append(change);
    }
    if (query.lastError().isValid()) {
        m_error = SqliteConnection::errorText(query.lastError());
        return false;
    }
    if (rows < limit || cursor.afterId >= cursor.lastId)
        cursor.done = true;
    return true;
}

HouseHistory HouseStore::changes(qint64 fromUtcMs, qint64 toUtcMs, std::optional<RoomId> room) const
{
    HouseHistory history;
    if (!m_connection.isAdded())
        return history;
    history.litAtStart = litBefore(fromUtcMs);
    HouseChangesCursor cursor{fromUtcMs, toUtcMs, room};
    QVector<HouseChange> page;
    while (!cursor.done && nextChanges(cursor, 10000, page))
        history.changes += page;
    return history;
}

#include "house_store.moc"

#include "station/schedule/schedule_book.h"

#include "shared/core/problem_report.h"
#include "station/core/owner_only.h"
#include "station/core/station_core.h"
#include "station/schedule/schedule_runner.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <array>

namespace {

// The schedule's tables, each with the store's schema version that counts
// it (HouseStore's user_version): the store moves the version, the
// schedule makes its tables. The statements are those the versions always
// had, so that every store holds the same schema.
struct ScheduleTable
{
    int sinceVersion;
    QLatin1String name;
    QLatin1String create;
};
const std::array<ScheduleTable, 2> ScheduleTables{{
    // The entries, as the text of their fields.
    {2, QLatin1String("schedules"),
     QLatin1String("CREATE TABLE schedules (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE "
                   "COLLATE NOCASE, at_when TEXT NOT NULL, days TEXT NOT NULL, spread INTEGER NOT "
                   "NULL, command TEXT NOT NULL, enabled INTEGER NOT NULL)")},
    // Each entry's days (ScheduleDays): the day's draw of its spread and,
    // once made, its run.
    {4, QLatin1String("schedule_days"),
     QLatin1String("CREATE TABLE schedule_days (entry INTEGER NOT NULL, day TEXT NOT NULL, "
                   "spread INTEGER NOT NULL, ran_utc_ms INTEGER, PRIMARY KEY (entry, day))")},
}};

// Makes the tables that the store's version counts and it lacks, in one
// write transaction. A store that has them all (every one a station has
// opened) is only read. A file the house's store has not prepared (version
// 0 or 1) gets none.
bool makeScheduleTables(QSqlDatabase &db, QString &error)
{
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next()) {
        error = SqliteConnection::errorText(query.lastError());
        return false;
    }
    const int version = query.value(0).toInt();
    query.finish();
    QStringList missing;
    for (const ScheduleTable &table : ScheduleTables) {
        if (version < table.sinceVersion)
            continue;
        query.prepare(
            QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"));
        query.addBindValue(QString(table.name));
        if (!query.exec()) {
            error = SqliteConnection::errorText(query.lastError());
            return false;
        }
        if (!query.next())
            missing << QString(table.create);
        query.finish();
    }
    if (missing.isEmpty())
        return true;
    if (!query.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        error = SqliteConnection::errorText(query.lastError());
        return false;
    }
    for (QString create : std::as_const(missing)) {
        // Another process may have made it since it was looked for.
        create.replace(QStringLiteral("CREATE TABLE "),
                       QStringLiteral("CREATE TABLE IF NOT EXISTS "));
        if (!query.exec(create)) {
            error = SqliteConnection::errorText(query.lastError());
            query.exec(QStringLiteral("ROLLBACK"));
            return false;
        }
    }
    if (!query.exec(QStringLiteral("COMMIT"))) {
        error = SqliteConnection::errorText(query.lastError());
        query.exec(QStringLiteral("ROLLBACK"));
        return false;
    }
    return true;
}

QString noSuchEntry(const QString &name)
{
    return QObject::tr("no hay ningún horario llamado «%1»: vea los que hay con --schedule list")
        .arg(name);
}

// An entry's columns, in the table's order from name to enabled.
void bindFields(QSqlQuery &query, const ScheduleEntry &entry)
{
    const ScheduleFields fields = ScheduleFields::of(entry);
    query.addBindValue(fields.name);
    query.addBindValue(fields.when);
    query.addBindValue(fields.days);
    query.addBindValue(entry.spreadMinutes);
    query.addBindValue(fields.command);
    query.addBindValue(entry.enabled ? 1 : 0);
}

// Whether the entry was only switched on or off.
bool onlySwitched(const ScheduleEntry &before, const ScheduleEntry &after)
{
    ScheduleEntry switched = before;
    switched.enabled = after.enabled;
    return before.enabled != after.enabled && switched == after;
}

} // namespace

ScheduleBook::ScheduleBook(const QString &storePath, Marker marker)
    : m_path(storePath)
    , m_connection(QStringLiteral("horarios"))
    , m_marker(marker)
{ }

ScheduleBook::~ScheduleBook() = default;

QString ScheduleBook::markerPath(const QString &storePath)
{
    return storePath + QStringLiteral(".horarios");
}

bool ScheduleBook::open()
{
    QString &error = m_error;
    error.clear();
    const QString where = QDir::toNativeSeparators(m_path);
    if (!QFileInfo::exists(m_path) || !m_connection.open(m_path)) {
        error = QObject::tr("no se puede abrir el almacén de la casa %1: %2")
                    .arg(where,
                         QFileInfo::exists(m_path) ? m_connection.errorString()
                                                   : QObject::tr("no existe"));
        return false;
    }
    QSqlDatabase db = m_connection.database();
    QString why;
    if (!makeScheduleTables(db, why)) {
        error = QObject::tr("no se pueden preparar los horarios en el almacén de la casa %1 (%2): "
                            "compruebe los permisos del almacén y que quede espacio en el disco")
                    .arg(where, why);
        return false;
    }
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM schedules"))) {
        error = QObject::tr("el almacén de la casa %1 no tiene horarios (%2): ábralo una vez con "
                            "esta versión de lumstation")
                    .arg(where, SqliteConnection::errorText(query.lastError()));
        return false;
    }
    return true;
}

std::optional<QVector<ScheduleBook::Row>> ScheduleBook::rows(QString &error) const
{
    QSqlQuery query(m_connection.database());
    if (!query.exec(QStringLiteral("SELECT id, name, at_when, days, spread, command, enabled FROM "
                                   "schedules ORDER BY id"))) {
        error = QObject::tr("no se pueden leer los horarios del almacén de la casa %1: %2")
                    .arg(QDir::toNativeSeparators(m_path),
                         SqliteConnection::errorText(query.lastError()));
        return std::nullopt;
    }
    QVector<Row> rows;
    QStringList unreadable;
    while (query.next()) {
        ScheduleFields fields;
        fields.name = query.value(1).toString();
        fields.when = query.value(2).toString();
        fields.days = query.value(3).toString();
        fields.spread = query.value(4).toString();
        fields.command = query.value(5).toString();
        fields.enabled = query.value(6).toBool() ? QStringLiteral("sí") : QStringLiteral("no");
        QString why;
        // Sun entries stay while the house's position is unknown: they do not run.
        if (const std::optional<ScheduleEntry> entry = parseScheduleEntry(fields, true, why))
            rows.append({query.value(0).toLongLong(), *entry});
        else
            unreadable << QObject::tr("el horario guardado «%1» no se entiende y se deja de "
                                      "lado (%2): bórrelo con --schedule remove")
                              .arg(fields.name, why);
    }
    error = unreadable.join(QStringLiteral("; "));
    return rows;
}

std::optional<QVector<ScheduleEntry>> ScheduleBook::entries() const
{
    m_error.clear();
    const std::optional<QVector<Row>> all = rows(m_error);
    if (!all)
        return std::nullopt;
    QVector<ScheduleEntry> entries;
    for (const Row &row : *all)
        entries.append(row.entry);
    return entries;
}

int ScheduleBook::indexOf(const QVector<Row> &rows, const QString &name, QString &why) const
{
    for (int i = 0; i < rows.size(); ++i)
        if (rows[i].entry.name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    why = noSuchEntry(name);
    return -1;
}

template <typename Edit> bool ScheduleBook::change(Edit edit, QString &error)
{
    QSqlDatabase db = m_connection.database();
    QSqlQuery query(db);
    // Taken for writing from the start: the set checked is the set changed.
    if (!query.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        error = QObject::tr("el almacén de la casa %1 no se deja escribir (%2): compruebe sus "
                            "permisos y que quede espacio en el disco")
                    .arg(QDir::toNativeSeparators(m_path),
                         SqliteConnection::errorText(query.lastError()));
        return false;
    }
    QString unreadable;
    std::optional<QVector<Row>> all = rows(unreadable);
    bool done = all && edit(*all, query, error);
    if (!all)
        error = unreadable;
    if (done && !query.exec(QStringLiteral("COMMIT"))) {
        error = QObject::tr("no se pudo guardar el cambio en el almacén de la casa %1: %2")
                    .arg(QDir::toNativeSeparators(m_path),
                         SqliteConnection::errorText(query.lastError()));
        done = false;
    }
    if (!done) {
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        return false;
    }
    if (m_marker == Marker::Touch)
        touchMarker();
    return true;
}

bool ScheduleBook::add(const ScheduleEntry &entry)
{
    m_error.clear();
    return change(
        [&](const QVector<Row> &rows, QSqlQuery &query, QString &why) {
            QVector<ScheduleEntry> set;
            for (const Row &row : rows)
                set.append(row.entry);
            set.append(entry);
            if (!checkScheduleSet(set, why))
                return false;
            query.prepare(QStringLiteral("INSERT INTO schedules (name, at_when, days, spread, "
                                         "command, enabled) VALUES (?, ?, ?, ?, ?, ?)"));
            bindFields(query, entry);
            if (!query.exec()) {
                why = QObject::tr("no se pudo guardar el horario: %1")
                          .arg(SqliteConnection::errorText(query.lastError()));
                return false;
            }
            return true;
        },
        m_error);
}

bool ScheduleBook::replace(const QString &name, const ScheduleEntry &entry)
{
    m_error.clear();
    return change(
        [&](const QVector<Row> &rows, QSqlQuery &query, QString &why) {
            const int index = indexOf(rows, name, why);
            if (index < 0)
                return false;
            QVector<ScheduleEntry> set;
            for (const Row &row : rows)
                set.append(row.entry);
            set[index] = entry;
            if (!checkScheduleSet(set, why))
                return false;
            query.prepare(QStringLiteral("UPDATE schedules SET name = ?, at_when = ?, days = ?, "
                                         "spread = ?, command = ?, enabled = ? WHERE id = ?"));
            bindFields(query, entry);
            query.addBindValue(rows[index].id);
            if (!query.exec()) {
                why = QObject::tr("no se pudo guardar el horario: %1")
                          .arg(SqliteConnection::errorText(query.lastError()));
                return false;
            }
            return true;
        },
        m_error);
}

bool ScheduleBook::remove(const QString &name)
{
    m_error.clear();
    return change(
        [&](const QVector<Row> &rows, QSqlQuery &query, QString &why) {
            const int index = indexOf(rows, name, why);
            if (index < 0)
                return false;
            // Its days go with it: an entry added again under its name is new.
            query.prepare(QStringLiteral("DELETE FROM schedule_days WHERE entry = ?"));
            query.addBindValue(rows[index].id);
            if (!query.exec()) {
                why = QObject::tr("no se pudo borrar el horario: %1")
                          .arg(SqliteConnection::errorText(query.lastError()));
                return false;
            }
            query.prepare(QStringLiteral("DELETE FROM schedules WHERE id = ?"));
            query.addBindValue(rows[index].id);
            if (!query.exec()) {
                why = QObject::tr("no se pudo borrar el horario: %1")
                          .arg(SqliteConnection::errorText(query.lastError()));
                return false;
            }
            return true;
        },
        m_error);
}

bool ScheduleBook::setEnabled(const QString &name, bool enabled)
{
    m_error.clear();
    return change(
        [&](const QVector<Row> &rows, QSqlQuery &query, QString &why) {
            const int index = indexOf(rows, name, why);
            if (index < 0)
                return false;
            query.prepare(QStringLiteral("UPDATE schedules SET enabled = ? WHERE id = ?"));
            query.addBindValue(enabled ? 1 : 0);
            query.addBindValue(rows[index].id);
            if (!query.exec()) {
                why = QObject::tr("no se pudo cambiar el horario: %1")
                          .arg(SqliteConnection::errorText(query.lastError()));
                return false;
            }
            return true;
        },
        m_error);
}

void ScheduleBook::touchMarker() const
{
    // Written in place, never replaced: the station's watch stays on the file.
    createOwnerOnlyFile(markerPath(m_path));
    QFile marker(markerPath(m_path));
    if (marker.open(QIODevice::WriteOnly | QIODevice::Truncate))
        marker.write(QByteArray::number(QDateTime::currentMSecsSinceEpoch()) + '\n');
}

ScheduleBookFollower::ScheduleBookFollower(StationCore &core, ScheduleRunner &runner,
                                           const QString &storePath)
    : QObject(&core)
    , m_core(core)
    , m_runner(runner)
    , m_storePath(storePath)
    , m_marker(ScheduleBook::markerPath(storePath))
    , m_book(std::make_unique<ScheduleBook>(storePath))
{
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this,
            [this] { reload(QStringLiteral("almacén")); });
    if (!m_book->open()) {
        m_core.reportProblem(QObject::tr("Horarios: %1. La estación sigue sin horarios.")
                                 .arg(m_book->errorString()));
        m_book.reset();
        return;
    }
    m_runner.setDays(std::make_unique<ScheduleDays>(storePath));
    reload(QStringLiteral("almacén"));
}

ScheduleBookFollower::~ScheduleBookFollower() = default;

void ScheduleBookFollower::reloadAfter(const QString &source)
{
    if (m_book)
        reload(source);
}

void ScheduleBookFollower::reload(const QString &source)
{
    // A marker removed (or never made) is made again and watched anew.
    if (!m_watcher.files().contains(m_marker)) {
        createOwnerOnlyFile(m_marker);
        if (!m_watcher.addPath(m_marker))
            m_core.reportProblem(
                QObject::tr("Horarios: no se puede vigilar %1; los cambios de "
                            "--schedule se verán al arrancar de nuevo la estación.")
                    .arg(QDir::toNativeSeparators(m_marker)));
    }
    const std::optional<QVector<ScheduleEntry>> entries = m_book->entries();
    if (!m_book->errorString().isEmpty())
        m_core.reportProblem(QObject::tr("Horarios: %1").arg(m_book->errorString()));
    if (!entries)
        return; // the entries already running go on
    QString setError;
    if (!checkScheduleSet(*entries, setError)) {
        m_core.reportProblem(QObject::tr("Horarios: %1").arg(setError));
        return;
    }
    const QVector<ScheduleEntry> before = m_runner.entries();
    m_runner.setEntries(*entries);
    if (!m_loaded) {
        m_loaded = true;
        // A station with no schedule says nothing of it.
        if (!entries->isEmpty())
            m_core.log(QObject::tr("[almacén] horarios leídos: %1").arg(entries->size()));
        return;
    }
    logChanges(source, before, *entries);
}

void ScheduleBookFollower::logChanges(const QString &source, const QVector<ScheduleEntry> &before,
                                      const QVector<ScheduleEntry> &after)
{
    const auto find = [](const QVector<ScheduleEntry> &set, const QString &name) {
        for (const ScheduleEntry &entry : set)
            if (entry.name == name)
                return &entry;
        return static_cast<const ScheduleEntry *>(nullptr);
    };
    const auto say = [this, &source](const QString &name, const QString &what) {
        m_core.log(QStringLiteral("[%1] horario '%2' %3").arg(source, name, what));
    };
    for (const ScheduleEntry &entry : before)
        if (!find(after, entry.name))
            say(entry.name, QObject::tr("borrado"));
    for (const ScheduleEntry &entry : after) {
        const ScheduleEntry *old = find(before, entry.name);
        if (!old)
            say(entry.name, QObject::tr("añadido"));
        else if (onlySwitched(*old, entry))
            say(entry.name, entry.enabled ? QObject::tr("activado") : QObject::tr("desactivado"));
        else if (*old != entry)
            say(entry.name, QObject::tr("cambiado"));
    }
}

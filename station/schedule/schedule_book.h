// The schedule's entries kept in the house's store (its table schedules;
// their days, table schedule_days, are ScheduleDays'; both made here),
// read and written on a connection of the book's own, so that the command
// line edits them while a station runs and records in the same file.
#pragma once

#include "station/schedule/schedule_entry.h"
#include "station/store/sqlite_connection.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QVector>

#include <optional>

class ScheduleRunner;
class StationCore;

// Each change is one write transaction (BEGIN IMMEDIATE): the entries are
// read, the set as it would be is checked (checkScheduleSet(): at most
// ScheduleEntry::MaxEntries, names unique), and only then written. After a
// commit the marker file beside the store (markerPath()) is rewritten: a
// station watching it reads the entries again. Errors are in Spanish and
// name the fix.
class ScheduleBook
{
public:
    // Whether a change rewrites the marker: the command line's do, so that
    // the station sees them; the station's own (its page) need not.
    enum class Marker { Touch, Leave };

    // The store must have been made ready by HouseStore::open() (its
    // version). open() makes the schedule's tables that the version counts
    // and the file lacks: they are the schedule's own, schedules and
    // schedule_days, and a store that has them is only read.
    explicit ScheduleBook(const QString &storePath, Marker marker = Marker::Touch);
    ~ScheduleBook();

    // Each operation that can fail says why in errorString(), in Spanish,
    // naming the fix; empty after one that went well.
    bool open();
    QString errorString() const { return m_error; }

    // The entries in the order they were added; nothing, and the reason in
    // errorString(), when the store cannot be read. A stored entry that no
    // longer reads (edited by hand) is left out and said in errorString()
    // all the same.
    std::optional<QVector<ScheduleEntry>> entries() const;

    // Entries already read and checked one by one (parseScheduleEntry()).
    bool add(const ScheduleEntry &entry);
    // The entry named `name` (letter case aside) becomes `entry`, its name too.
    bool replace(const QString &name, const ScheduleEntry &entry);
    bool remove(const QString &name);
    bool setEnabled(const QString &name, bool enabled);

    // The file rewritten after each change: the store's path and ".horarios".
    static QString markerPath(const QString &storePath);

private:
    struct Row
    {
        qint64 id = 0;
        ScheduleEntry entry;
    };
    // Reads every row on the open transaction or outside one.
    std::optional<QVector<Row>> rows(QString &error) const;
    // Runs edit inside one write transaction and commits when it says so.
    template <typename Edit> bool change(Edit edit, QString &error);
    // The row of that name (letter case aside); -1, and why, when there is none.
    int indexOf(const QVector<Row> &rows, const QString &name, QString &why) const;
    void touchMarker() const;

    QString m_path;
    SqliteConnection m_connection;
    Marker m_marker;
    mutable QString m_error;
};

// The station's side: the runner keeps its entries' days in the store
// (ScheduleDays), and gets the store's entries at start and again each
// time the marker changes (inotify, through QFileSystemWatcher:
// no polling). What changed is logged ("[almacén] horario 'jardín'
// añadido"), and a store that cannot be read is reported, the entries
// already running kept.
class ScheduleBookFollower : public QObject
{
    Q_OBJECT

public:
    ScheduleBookFollower(StationCore &core, ScheduleRunner &runner, const QString &storePath);
    ~ScheduleBookFollower() override;

    const ScheduleRunner &runner() const { return m_runner; }
    const QString &storePath() const { return m_storePath; }
    // False when the store's entries could not be read at start.
    bool canEdit() const { return m_book != nullptr; }

    // Reads the entries again after a change the station made itself,
    // logged under source ("web tobiel").
    void reloadAfter(const QString &source);

private:
    void reload(const QString &source);
    void logChanges(const QString &source, const QVector<ScheduleEntry> &before,
                    const QVector<ScheduleEntry> &after);

    StationCore &m_core;
    ScheduleRunner &m_runner;
    QString m_storePath;
    QString m_marker;
    std::unique_ptr<ScheduleBook> m_book;
    QFileSystemWatcher m_watcher;
    bool m_loaded = false;
};

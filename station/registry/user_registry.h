#pragma once

#include "station/store/sqlite_connection.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

class QSqlTableModel;

// The house's users: the table USUARIOS of a Qt SQL database, a key and
// five text fields. On SQLite the file and the table are made when missing.
// Changes wait in the model until store() writes them; the model writes
// with bound values only. A change the database refuses stays pending, so
// it can be stored again or discarded; so does a change to a record that
// another connection deleted meanwhile, which pendingAsNew() can turn into
// a new record. Records are kept in the order they were added.
class UserRegistry : public QObject
{
    Q_OBJECT

public:
    static const QString Table;
    static const QStringList Fields; // NOMBRE, EMAIL, TELEFONO, HRENTRADA, HRSALIDA

    // An empty path means base.sqlite in the user's data folder.
    UserRegistry(const QString &driver, const QString &path, QObject *parent = nullptr);
    ~UserRegistry() override;

    static QString defaultPath();

    // The text as SQLite gives it back: it keeps text as UTF-8, reads
    // U+FFFE, U+FFFF and lone surrogates back as U+FFFD, and takes a
    // U+FEFF at the start for a byte order mark and drops it. So those
    // become U+FFFD, and byte order marks at the start (left by a pasted
    // file) go, as soon as they are set; every other character is kept.
    static QString storable(QString text);

    // Opens the database unless it is open; false, with errorString(), when
    // it cannot. Can be tried again.
    bool open();
    bool isOpen() const { return m_model != nullptr; }
    QString path() const { return m_path; }
    QString errorString() const { return m_error; }

    // The records, in the model's columns; null until open.
    QSqlTableModel *model() const { return m_model; }
    int column(const QString &field) const;
    int count() const;
    QString value(int row, const QString &field) const;

    bool hasPendingChanges() const;
    bool isPendingNew(int row) const;
    // Starts a new record at the end; its row, or -1 when not open.
    int addNew();
    // Writes the pending changes of the record at row. Returns the row that
    // record has afterwards, or -1 (with errorString()) when the database
    // refused or the record no longer exists (recordGone()): the changes
    // stay pending, at pendingRow(). A SQLite file opened read-only that
    // has become writable is opened again, the changes kept, and written.
    int store(int row);
    // Whether the last store() found its record deleted by someone else.
    bool recordGone() const { return m_recordGone; }
    // Where the record that the last store() could not write is now.
    int pendingRow() const { return m_pendingRow; }
    // Makes the record at row, whatever it holds now, pending changes
    // included, a new record at the end, pending; its row. For a record
    // that no longer exists.
    int pendingAsNew(int row);
    // Forgets every pending change.
    void discard();
    // Deletes the record at row; false (with errorString()) when the
    // database refused, the record is then kept.
    bool remove(int row);

private:
    // A record's pending changes, apart from the model, so that they
    // outlive a reopened connection.
    struct Pending
    {
        QVariant key; // null for a new record
        bool removed = false;
        QList<QPair<int, QVariant>> values; // every field's, by column
        QList<int> changed;                 // the columns changed
    };

    bool fail(const QString &message);
    bool prepareFile();
    bool createTable();
    void fetchAll();
    int rowOf(const QVariant &key) const;
    Pending pendingAt(int row) const;
    int restore(const Pending &pending, bool asNew = false);
    QString submit(const Pending &pending, int &row);

    QString m_driver;
    QString m_path;
    SqliteConnection m_connection;
    QString m_error;
    QSqlTableModel *m_model = nullptr;
    int m_keyColumn = -1;
    bool m_recordGone = false;
    int m_pendingRow = -1;
};

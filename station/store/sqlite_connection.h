// One named Qt SQL connection to a SQLite file, made the same way by every
// part that keeps something in one (the house's store and history reader,
// the schedule's book and days, the users' registry): a name no other
// connection of the process has, one busy timeout, read-only when asked,
// one wording of SQLite's errors, and closed and removed with the object.
// Used only on the thread that opened it, as Qt SQL asks.
#pragma once

#include <QSqlDatabase>
#include <QString>

class QSqlError;

class SqliteConnection
{
public:
    // How long a statement waits for a lock another connection holds
    // before it fails with "database is locked". Short: the event loop
    // reads and writes through some of these connections, and the serial
    // line never waits on the store; every writer holds its lock for a
    // short transaction (a batch of changes, one edit of the schedule).
    static constexpr int BusyTimeoutMs = 250;
    static inline const QString SqliteDriver = QStringLiteral("QSQLITE");

    enum class Access { ReadWrite, ReadOnly };

    // purpose begins the connection's name ("casa", "horarios"); a number
    // of the process's own follows it.
    explicit SqliteConnection(const QString &purpose);
    // close()
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection &) = delete;
    SqliteConnection &operator=(const SqliteConnection &) = delete;

    // Adds the connection afresh (one left from before is closed first) to
    // the file and opens it; false, with errorString(), when SQLite cannot.
    // The connection stays added either way, to be opened again later. The
    // options are SQLite's: another driver (the users' registry may name
    // one) gets the database's name only.
    bool open(const QString &path, Access access = Access::ReadWrite,
              const QString &driver = SqliteDriver);
    // Closes and removes the connection; nothing when there is none.
    void close();

    // Added, open or not.
    bool isAdded() const;
    bool isOpen() const;
    QString name() const { return m_name; }
    // The connection; an invalid one when not added.
    QSqlDatabase database() const;
    // errorText() of the connection's last error.
    QString errorString() const;

    // What a failed step says: the database's own words when it has any
    // ("database is locked"), else the driver's, else "error desconocido".
    static QString errorText(const QSqlError &error);

private:
    const QString m_name;
};

#include "station/store/sqlite_connection.h"

#include <QAtomicInt>
#include <QObject>
#include <QSqlError>

namespace {

int nextConnectionNumber()
{
    static QAtomicInt connections;
    return ++connections;
}

} // namespace

SqliteConnection::SqliteConnection(const QString &purpose)
    : m_name(QStringLiteral("%1-%2").arg(purpose).arg(nextConnectionNumber()))
{ }

SqliteConnection::~SqliteConnection()
{
    close();
}

bool SqliteConnection::open(const QString &path, Access access, const QString &driver)
{
    close();
    QSqlDatabase db = QSqlDatabase::addDatabase(driver, m_name);
    db.setDatabaseName(path);
    if (driver == SqliteDriver) {
        QString options = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(BusyTimeoutMs);
        if (access == Access::ReadOnly)
            options += QStringLiteral(";QSQLITE_OPEN_READONLY");
        db.setConnectOptions(options);
    }
    return db.open();
}

void SqliteConnection::close()
{
    if (!QSqlDatabase::contains(m_name))
        return;
    QSqlDatabase::database(m_name, false).close();
    QSqlDatabase::removeDatabase(m_name);
}

bool SqliteConnection::isAdded() const
{
    return QSqlDatabase::contains(m_name);
}

bool SqliteConnection::isOpen() const
{
    return database().isOpen();
}

QSqlDatabase SqliteConnection::database() const
{
    return QSqlDatabase::database(m_name, false);
}

QString SqliteConnection::errorString() const
{
    return errorText(database().lastError());
}

QString SqliteConnection::errorText(const QSqlError &error)
{
    for (const QString &text : {error.databaseText().trimmed(), error.driverText().trimmed()})
        if (!text.isEmpty())
            return text;
    return QObject::tr("error desconocido");
}

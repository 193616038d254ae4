// A connection of the test's own to an SQLite file, closed on leaving: to
// look at what a program wrote, or to hold a lock it must meet.
#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

class SqliteCheck
{
public:
    explicit SqliteCheck(const QString &path)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name());
        db.setDatabaseName(path);
        db.open();
    }
    ~SqliteCheck()
    {
        QSqlDatabase::database(name(), false).close();
        QSqlDatabase::removeDatabase(name());
    }
    SqliteCheck(const SqliteCheck &) = delete;
    SqliteCheck &operator=(const SqliteCheck &) = delete;

    QSqlDatabase db() const { return QSqlDatabase::database(name(), false); }
    bool exec(const QString &sql) const { return QSqlQuery(db()).exec(sql); }
    // The first row's first column; invalid when there is none.
    QVariant value(const QString &sql) const
    {
        QSqlQuery query(db());
        return query.exec(sql) && query.next() ? query.value(0) : QVariant();
    }

private:
    static QString name() { return QStringLiteral("check"); }
};

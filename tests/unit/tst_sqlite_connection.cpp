// The one way a part opens a SQLite file: the busy timeout on every
// connection, read-only when asked, a lock held elsewhere said in SQLite's
// words, each connection its own name, gone once closed.
#include "station/store/sqlite_connection.h"
#include "tests/support/sqlite_check.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

Q_DECLARE_METATYPE(SqliteConnection::Access)

class TestSqliteConnection : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void opensAsAsked_data();
    void opensAsAsked();
    void lockHeldElsewhereIsSaid();
    void missingFileReadOnlyIsSaid();
    void eachConnectionItsNameGoneWhenClosed();
    void errorText_data();
    void errorText();

private:
    QString m_path;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestSqliteConnection::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_path = m_dir->filePath(QStringLiteral("casa.sqlite"));
    SqliteCheck(m_path).exec(QStringLiteral("CREATE TABLE t (x INTEGER)"));
}

void TestSqliteConnection::opensAsAsked_data()
{
    QTest::addColumn<SqliteConnection::Access>("access");
    QTest::addColumn<bool>("writes");
    QTest::newRow("read-write") << SqliteConnection::Access::ReadWrite << true;
    QTest::newRow("read-only") << SqliteConnection::Access::ReadOnly << false;
}

void TestSqliteConnection::opensAsAsked()
{
    QFETCH(SqliteConnection::Access, access);
    QFETCH(bool, writes);
    SqliteConnection connection(QStringLiteral("prueba"));
    QVERIFY2(connection.open(m_path, access), qPrintable(connection.errorString()));
    QVERIFY(connection.isOpen());
    QSqlQuery query(connection.database());
    QVERIFY(query.exec(QStringLiteral("PRAGMA busy_timeout")) && query.next());
    QCOMPARE(query.value(0).toInt(), SqliteConnection::BusyTimeoutMs);
    query.finish();
    QCOMPARE(query.exec(QStringLiteral("INSERT INTO t VALUES (1)")), writes);
    if (!writes)
        QCOMPARE(SqliteConnection::errorText(query.lastError()),
                 QStringLiteral("attempt to write a readonly database"));
}

void TestSqliteConnection::lockHeldElsewhereIsSaid()
{
    const SqliteCheck other(m_path);
    QVERIFY(other.exec(QStringLiteral("BEGIN IMMEDIATE")));
    SqliteConnection connection(QStringLiteral("prueba"));
    QVERIFY(connection.open(m_path));
    QSqlQuery query(connection.database());
    QVERIFY(!query.exec(QStringLiteral("INSERT INTO t VALUES (1)")));
    QCOMPARE(SqliteConnection::errorText(query.lastError()), QStringLiteral("database is locked"));
    QVERIFY(other.exec(QStringLiteral("ROLLBACK")));
    QVERIFY(query.exec(QStringLiteral("INSERT INTO t VALUES (1)")));
}

void TestSqliteConnection::missingFileReadOnlyIsSaid()
{
    SqliteConnection connection(QStringLiteral("prueba"));
    QVERIFY(!connection.open(m_dir->filePath(QStringLiteral("no-existe.sqlite")),
                             SqliteConnection::Access::ReadOnly));
    QCOMPARE(connection.errorString(), QStringLiteral("unable to open database file"));
    QVERIFY(connection.isAdded()); // to be opened again later
    QVERIFY(!connection.isOpen());
}

void TestSqliteConnection::eachConnectionItsNameGoneWhenClosed()
{
    QString name;
    {
        SqliteConnection first(QStringLiteral("prueba"));
        SqliteConnection second(QStringLiteral("prueba"));
        QVERIFY(first.name() != second.name());
        QVERIFY(first.name().startsWith(QStringLiteral("prueba-")));
        QVERIFY(first.open(m_path) && second.open(m_path));
        first.close();
        QVERIFY(!QSqlDatabase::contains(first.name()));
        first.close(); // twice: nothing
        QVERIFY(second.isOpen());
        QVERIFY(first.open(m_path));  // opened again
        QVERIFY(second.open(m_path)); // open again: the old one closed first
        name = second.name();
    }
    QVERIFY(!QSqlDatabase::contains(name));
}

void TestSqliteConnection::errorText_data()
{
    QTest::addColumn<QString>("driverText");
    QTest::addColumn<QString>("databaseText");
    QTest::addColumn<QString>("said");
    QTest::newRow("the database's words") << "Unable to fetch row"
                                          << "database is locked"
                                          << "database is locked";
    QTest::newRow("the driver's when alone") << "Error opening database"
                                             << ""
                                             << "Error opening database";
    QTest::newRow("trimmed") << ""
                             << " disk I/O error\n"
                             << "disk I/O error";
    QTest::newRow("none") << " "
                          << ""
                          << "error desconocido";
}

void TestSqliteConnection::errorText()
{
    QFETCH(QString, driverText);
    QFETCH(QString, databaseText);
    QFETCH(QString, said);
    QCOMPARE(
        SqliteConnection::errorText(QSqlError(driverText, databaseText, QSqlError::StatementError)),
        said);
}

QTEST_GUILESS_MAIN(TestSqliteConnection)
#include "tst_sqlite_connection.moc"

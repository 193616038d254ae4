// The real lumstation --headless and its house's store: the house survives
// a restart, goes out again only when asked, a store from a newer version
// stops the program untouched, and a store that cannot grow never holds up
// the relay.
#include "station/store/house_store.h"
#include "tests/support/free_port.h"
#include "tests/support/no_display.h"
#include "tests/support/pty_pair.h"
#include "tests/support/sqlite_check.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

namespace {

QByteArray fileHash(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

} // namespace

class TestHouseMemory : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void restartKeepsTheHouse_data();
    void restartKeepsTheHouse();
    void newerStoreStopsTheStationUntouched();
    void fullStoreNeverHoldsUpTheRelay();

private:
    // The station on the test's cable, once it listens; extra settings
    // lines go into its settings file.
    bool startStation(const QByteArray &settings = {});
    bool stopStation();
    // Whether the station says it, after the first `from` bytes it said.
    bool said(const QByteArray &what, qsizetype from = 0);
    bool send(const QByteArray &command);

    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<PtyPair> m_cable;
    std::unique_ptr<QProcess> m_station;
    QByteArray m_errors;
    quint16 m_port = 0;
    QString m_store;
    // What the child is started with, for the full store's case.
    rlim_t m_fileSizeLimit = RLIM_INFINITY;
};

void TestHouseMemory::init()
{
    m_home = std::make_unique<QTemporaryDir>();
    m_cable = std::make_unique<PtyPair>();
    QVERIFY(m_cable->isValid());
    m_store = m_home->filePath(QStringLiteral("casa.sqlite"));
    m_fileSizeLimit = RLIM_INFINITY;
}

void TestHouseMemory::cleanup()
{
    if (m_station && m_station->state() != QProcess::NotRunning) {
        m_station->kill();
        m_station->waitForFinished(5000);
    }
    m_station.reset();
}

bool TestHouseMemory::startStation(const QByteArray &settings)
{
    const QString settingsFile = m_home->filePath(QStringLiteral("lumstation.ini"));
    QFile file(settingsFile);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write("[house]\nstore=" + m_store.toUtf8() + '\n' + settings);
    file.close();
    m_port = freeTcpPort(QHostAddress::LocalHost);
    m_errors.clear();
    m_station = std::make_unique<QProcess>();
    m_station->setProcessEnvironment(noDisplayEnvironment(m_home->path()));
    const rlim_t limit = m_fileSizeLimit;
    m_station->setChildProcessModifier([limit] {
        if (limit == RLIM_INFINITY)
            return;
        // A file that may not grow: writes fail with EFBIG, as on a full disk.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit size{limit, limit};
        setrlimit(RLIMIT_FSIZE, &size);
    });
    m_station->start(QStringLiteral(LUMSTATION),
                     {QStringLiteral("--headless"), QStringLiteral("--settings"), settingsFile,
                      QStringLiteral("--port"), QString::number(m_port),
                      QStringLiteral("--serial-port"), m_cable->slaveName()});
    return m_station->waitForStarted(5000) && said("[Esperando Conexi\xc3\xb3n]");
}

bool TestHouseMemory::stopStation()
{
    m_station->terminate();
    const bool ended = m_station->waitForFinished(10000);
    m_errors += m_station->readAllStandardError();
    return ended && m_station->exitStatus() == QProcess::NormalExit && m_station->exitCode() == 0;
}

bool TestHouseMemory::said(const QByteArray &what, qsizetype from)
{
    return QTest::qWaitFor(
        [&] {
            m_errors += m_station->readAllStandardError();
            return m_errors.indexOf(what, from) >= 0;
        },
        10000);
}

bool TestHouseMemory::send(const QByteArray &command)
{
    const qsizetype from = m_errors.size();
    QTcpSocket client;
    client.connectToHost(QStringLiteral("127.0.0.1"), m_port);
    if (!client.waitForConnected(5000))
        return false;
    client.write(command);
    client.waitForBytesWritten(5000);
    // One arrival, one message: each command on its own and through.
    const bool through = said("<-" + command + '\n', from);
    client.disconnectFromHost();
    return through && said("[Cliente Desconectado]", from);
}

void TestHouseMemory::restartKeepsTheHouse_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QByteArray>("resent"); // what the line gets at the restart

    QTest::newRow("quiet start") << QByteArray() << QByteArray();
    QTest::newRow("resend_on_start")
        << QByteArray("resend_on_start=true\n") << QByteArray("apagarc1c3s");
}

void TestHouseMemory::restartKeepsTheHouse()
{
    QFETCH(QByteArray, settings);
    QFETCH(QByteArray, resent);

    QVERIFY2(startStation(), m_errors.constData());
    for (const QByteArray command : {"c1", "co", "c3", "aco", "s"})
        QVERIFY2(send(command), m_errors.constData());
    QVERIFY(m_cable->waitForReceived(10, 5000));
    QCOMPARE(m_cable->received(), QByteArray("c1coc3acos"));
    QVERIFY2(stopStation(), m_errors.constData());
    m_cable->clearReceived();

    {
        // The file as the station left it: each change with its source.
        SqliteCheck check(m_store);
        QCOMPARE(check.value("SELECT count(*) FROM changes").toInt(), 5);
        QCOMPARE(check.value("SELECT source FROM changes ORDER BY id LIMIT 1").toString(),
                 QStringLiteral("cliente 127.0.0.1"));
    }

    QVERIFY2(startStation(settings), m_errors.constData());
    if (!resent.isEmpty()) {
        QVERIFY(m_cable->waitForReceived(resent.size(), 10000));
        for (const QByteArray command : {"apagar", "c1", "c3", "s"})
            QVERIFY2(said("[arranque] " + command + '\n'), m_errors.constData());
    } else {
        // Nothing is said to the house: it is as it was.
        QTest::qWait(700);
    }
    QCOMPARE(m_cable->received(), resent);

    // The house as remembered: the next restart resends the same rooms.
    QVERIFY2(stopStation(), m_errors.constData());
    m_cable->clearReceived();
    QVERIFY2(startStation("resend_on_start=true\n"), m_errors.constData());
    QVERIFY(m_cable->waitForReceived(11, 10000));
    QCOMPARE(m_cable->received(), QByteArray("apagarc1c3s"));
    QVERIFY2(stopStation(), m_errors.constData());
}

void TestHouseMemory::newerStoreStopsTheStationUntouched()
{
    {
        HouseStore store(m_store);
        QCOMPARE(store.open(), HouseStore::Opened::Recording);
    }
    {
        SqliteCheck check(m_store);
        QVERIFY(check.exec(
            QStringLiteral("PRAGMA user_version = %1").arg(HouseStore::SchemaVersion + 1)));
    }
    const QByteArray before = fileHash(m_store);
    QVERIFY(!before.isEmpty());

    QProcess station;
    station.setProcessEnvironment(noDisplayEnvironment(m_home->path()));
    station.start(QStringLiteral(LUMSTATION),
                  {QStringLiteral("--headless"), QStringLiteral("--store"), m_store,
                   QStringLiteral("--port"), QString::number(freeTcpPort(QHostAddress::LocalHost)),
                   QStringLiteral("--serial-port"), m_cable->slaveName()});
    QVERIFY(station.waitForFinished(10000));
    const QByteArray errors = station.readAllStandardError();
    QCOMPARE(station.exitCode(), 2);
    QVERIFY2(errors.contains(m_store.toUtf8()), errors.constData());
    QVERIFY2(!errors.contains("[Esperando Conexi"), errors.constData());
    QCOMPARE(fileHash(m_store), before);
}

void TestHouseMemory::fullStoreNeverHoldsUpTheRelay()
{
    {
        HouseStore store(m_store);
        QCOMPARE(store.open(), HouseStore::Opened::Recording);
    }
    // No file of the station may grow past 40 KiB: SQLite's shared memory
    // file (32 KiB) can be made, its journal fills after a few commits, and
    // the log file has room for the test's lines.
    m_fileSizeLimit = 40 * 1024;
    QVERIFY2(startStation(), m_errors.constData());
    const QByteArray commands[] = {"c1", "c2", "s", "ac1", "j", "aj", "g", "ag"};
    QByteArray all;
    // Bounded: the journal is full after a dozen commits at most.
    for (int i = 0; i < 80 && !m_errors.contains("historial de la casa"); ++i) {
        const QByteArray &command = commands[i % std::size(commands)];
        QVERIFY2(send(command), m_errors.constData());
        all += command;
    }
    QVERIFY2(m_errors.contains("No se puede escribir el historial de la casa"),
             m_errors.constData());
    // The relay goes on while the store fails, and the failure is said once.
    for (const QByteArray &command : commands) {
        QVERIFY2(send(command), m_errors.constData());
        all += command;
    }
    QVERIFY(m_cable->waitForReceived(all.size(), 5000));
    QCOMPARE(m_cable->received(), all);
    QTest::qWait(1000);
    QVERIFY2(send("p"), m_errors.constData());
    QVERIFY2(stopStation(), m_errors.constData());
    qsizetype storeLines = 0;
    for (const QByteArray &line : m_errors.split('\n'))
        storeLines
            += line.contains(m_store.toUtf8()) && !line.contains("Almac\xc3\xa9n de la casa:");
    QCOMPARE(storeLines, 1);
}

QTEST_GUILESS_MAIN(TestHouseMemory)
#include "tst_house_memory.moc"

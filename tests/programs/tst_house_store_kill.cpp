// A station's store killed with SIGKILL again and again while it records:
// the file stays whole, each kill loses at most one batch, and another
// process reads meanwhile. The writer is this same program, started with
// --escribir.
#include "station/store/house_store.h"
#include "tests/support/sqlite_check.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <limits>

namespace {

const QString WriterOption = QStringLiteral("--escribir");
constexpr int Rounds = 8;
constexpr int WaitMs = 10000;

// The writer: records changes numbered from first, one every 5 ms (far
// above a house's pace), the number as the time, and says each number once
// recorded. Never returns unless the store cannot record.
int writeUntilKilled(const QString &path, qint64 first)
{
    HouseStore store(path);
    if (store.open() != HouseStore::Opened::Recording) {
        std::fprintf(stderr, "%s\n", qPrintable(store.message()));
        return 3;
    }
    for (qint64 number = first;; ++number) {
        store.record(HouseChange{number, RoomId(number % RoomCount), number % 20 < 10,
                                 QStringLiteral("prueba")});
        std::printf("%lld\n", static_cast<long long>(number));
        std::fflush(stdout);
        QThread::msleep(5);
    }
}

} // namespace

class HouseStoreKillTest : public QObject
{
    Q_OBJECT

private slots:
    void killedWhileRecording();
};

void HouseStoreKillTest::killedWhileRecording()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("casa.sqlite"));
    qint64 kept = 0; // rows 1..kept, each with its number as its time
    for (int round = 0; round < Rounds; ++round) {
        QProcess writer;
        writer.start(QCoreApplication::applicationFilePath(),
                     {WriterOption, path, QString::number(kept + 1)});
        QVERIFY(writer.waitForStarted(WaitMs));
        // Killed after a different number of changes each round, in and
        // between batches.
        const int recordedBeforeKill = 20 + round * 37;
        QByteArray said;
        QDeadlineTimer deadline(WaitMs);
        while (said.count('\n') < recordedBeforeKill && !deadline.hasExpired()
               && writer.state() == QProcess::Running) {
            writer.waitForReadyRead(100);
            said += writer.readAllStandardOutput();
        }
        QVERIFY2(said.count('\n') >= recordedBeforeKill, writer.readAllStandardError().constData());
        {
            // Another process reads while the writer records.
            HouseStore reader(path);
            QCOMPARE(reader.open(HouseStore::Access::ReadOnly), HouseStore::Opened::ReadOnly);
            QTRY_VERIFY_WITH_TIMEOUT(
                reader.changes(0, std::numeric_limits<qint64>::max()).changes.size() > kept,
                WaitMs);
        }
        ::kill(pid_t(writer.processId()), SIGKILL);
        QVERIFY(writer.waitForFinished(WaitMs));
        said += writer.readAllStandardOutput();
        const QList<QByteArray> lines = said.trimmed().split('\n');
        const qint64 lastSaid = lines.last().toLongLong();
        QCOMPARE(lines.first().toLongLong(), kept + 1);

        SqliteCheck check(path);
        QCOMPARE(check.value("PRAGMA integrity_check").toString(), QStringLiteral("ok"));
        const qint64 rows = check.value("SELECT COUNT(*) FROM changes").toLongLong();
        QCOMPARE(check.value("SELECT COUNT(*) FROM changes WHERE at_utc_ms <> id").toLongLong(), 0);
        // A change recorded may not have been said yet: one more than said.
        QVERIFY2(rows <= lastSaid + 1, qPrintable(QString::number(rows)));
        const qint64 lost = lastSaid - rows;
        QVERIFY2(lost <= HouseStore::BatchSize,
                 qPrintable(QStringLiteral("round %1: %2 lost").arg(round).arg(lost)));
        qInfo("round %d: %lld recorded, %lld lost", round, lastSaid - kept, lost);
        kept = rows;
    }
    // The last writer's lock, left by a killed process, is taken over.
    HouseStore store(path);
    QCOMPARE(store.open(), HouseStore::Opened::Recording);
    QVERIFY2(kept > 0, "nothing was ever written");
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() == 4 && arguments.at(1) == WriterOption)
        return writeUntilKilled(arguments.at(2), arguments.at(3).toLongLong());
    HouseStoreKillTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_house_store_kill.moc"

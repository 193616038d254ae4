// The schedule's runner on a clock the test moves: time passes when the test
// says, its timers going off on the way, and the wall clock alone is
// stepped at will. A burst goes out in order and spaced,
// a clock step skips what it left behind with a message and never runs an
// entry twice, and what fell due before the entries were given is not run.
#include "station/core/station_core.h"
#include "station/schedule/schedule_runner.h"
#include "tests/support/free_port.h"
#include "tests/support/own_passwords.h"
#include "tests/support/pty_pair.h"
#include "tests/support/stepped_clock.h"

#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int WaitMs = 5000; // for the serial line, which keeps real time
constexpr int GuardMs = 100;
// Long enough for many guard wakes: anything due twice would show.
constexpr int SettleMs = 1000;
constexpr qint64 NsPerMs = 1000 * 1000;

const QDateTime Seven(QDate(2026, 5, 12), QTime(7, 0), Qt::UTC);

ScheduleEntry entryAt(const QString &name, QTime time, RoomId room)
{
    ScheduleEntry entry;
    entry.name = name;
    entry.time = time;
    entry.command = LightCommand{CommandKind::RoomOn, room};
    return entry;
}

} // namespace

class ScheduleRunnerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void burstGoesOutInOrderAndSpaced();
    void clockStep_data();
    void clockStep();
    void missedBeforeStartIsNotRun();
    void coreSendsTheDueCommands();
};

void ScheduleRunnerTest::burstGoesOutInOrderAndSpaced()
{
    SteppedClock clock(Seven.addMSecs(-300));
    ScheduleRunner runner(&clock, QTimeZone::utc());
    QVector<ScheduleEntry> entries;
    const QVector<RoomId> rooms{RoomId::sala, RoomId::cocina, RoomId::bano, RoomId::patio,
                                RoomId::jardin};
    for (RoomId room : rooms)
        entries << entryAt(roomEntry(room).planCaption.toString(), QTime(7, 0), room);
    entries << entryAt("más tarde", QTime(7, 1), RoomId::garage);
    runner.setEntries(entries);
    QCOMPARE(runner.nextRuns().size(), entries.size());
    QCOMPARE(runner.nextRuns().front().at, Seven);

    QVector<qint64> handedAtNs;
    QStringList names;
    connect(&runner, &ScheduleRunner::due, this,
            [&](const QString &name, const LightCommand &command) {
                handedAtNs << clock.monotonicNs();
                names << name;
                QCOMPARE(command.kind, CommandKind::RoomOn);
            });
    clock.advance(299);
    QVERIFY2(names.isEmpty(), "nothing goes before its time");
    clock.advance(1);
    QCOMPARE(names.size(), 1);
    QCOMPARE(handedAtNs.front(), 300 * NsPerMs);
    clock.advance(SettleMs / 2);
    QCOMPARE(names.size(), rooms.size());
    QCOMPARE(names, (QStringList{"Sala", "Cocina", "Baño", "Patio", "Jardin"}));
    for (int i = 1; i < handedAtNs.size(); ++i)
        QVERIFY2(handedAtNs[i] - handedAtNs[i - 1] >= ScheduleRunner::CommandSpacingMs * NsPerMs,
                 qPrintable(QString::number(handedAtNs[i] - handedAtNs[i - 1])));
    // Each entry of the burst now awaits tomorrow; the later one its minute.
    QCOMPARE(runner.nextRuns().front().at, Seven.addDays(1));
    QCOMPARE(runner.nextRuns().back().at, Seven.addSecs(60));
}

void ScheduleRunnerTest::clockStep_data()
{
    QTest::addColumn<bool>("afterTheRun");
    QTest::addColumn<qint64>("stepMs");
    QTest::addColumn<int>("runs");
    QTest::addColumn<QString>("skipped");
    QTest::addColumn<QString>("stepped");

    constexpr qint64 Minute = 60 * 1000;
    QTest::newRow("forward 3 min over it: run late") << false << 3 * Minute << 1 << ""
                                                     << "adelante";
    QTest::newRow("forward 10 min over it: skipped")
        << false << 10 * Minute << 0 << "omitido: tocaba el 12/05/2026 07:00"
        << "adelante";
    QTest::newRow("forward a day and more over it: skipped once")
        << false << 25 * 60 * Minute << 0 << "omitido: tocaba el 12/05/2026 07:00"
        << "adelante";
    QTest::newRow("back an hour after it: not again") << true << -60 * Minute << 1 << ""
                                                      << "atrás";
    QTest::newRow("back a minute after it: not again") << true << -Minute << 1 << ""
                                                       << "atrás";
}

void ScheduleRunnerTest::clockStep()
{
    QFETCH(bool, afterTheRun);
    QFETCH(qint64, stepMs);
    QFETCH(int, runs);
    QFETCH(QString, skipped);
    QFETCH(QString, stepped);

    SteppedClock clock(Seven.addMSecs(afterTheRun ? -200 : -1000));
    ScheduleRunner runner(&clock, QTimeZone::utc());
    runner.setGuardInterval(GuardMs);
    runner.setEntries({entryAt("pasillo", QTime(7, 0), RoomId::pasillo)});
    QSignalSpy due(&runner, &ScheduleRunner::due);
    QSignalSpy skips(&runner, &ScheduleRunner::skipped);
    QSignalSpy steps(&runner, &ScheduleRunner::clockStepped);

    if (afterTheRun) {
        clock.advance(200);
        QCOMPARE(due.size(), 1);
    }
    clock.step(stepMs);
    clock.advance(GuardMs);
    QCOMPARE(steps.size(), 1);
    QVERIFY2(steps.front().front().toString().contains(stepped),
             qPrintable(steps.front().front().toString()));
    clock.advance(SettleMs);

    QCOMPARE(due.size(), runs);
    QCOMPARE(skips.size(), skipped.isEmpty() ? 0 : 1);
    if (!skipped.isEmpty()) {
        QCOMPARE(skips.front().at(0).toString(), QString("pasillo"));
        QVERIFY2(skips.front().at(1).toString().contains(skipped),
                 qPrintable(skips.front().at(1).toString()));
    }
    QCOMPARE(steps.size(), 1);
    // Whatever the clock did, the next run is the first 07:00 after both
    // the clock's time and the last run or skip.
    const QDateTime now = clock.now();
    QDateTime expected = QDateTime(now.date(), QTime(7, 0), Qt::UTC);
    if (expected <= now)
        expected = expected.addDays(1);
    if (expected <= Seven)
        expected = Seven.addDays(1);
    QCOMPARE(runner.nextRuns().front().at, expected);
}

void ScheduleRunnerTest::missedBeforeStartIsNotRun()
{
    SteppedClock clock(Seven.addSecs(2 * 60));
    ScheduleRunner runner(&clock, QTimeZone::utc());
    runner.setGuardInterval(GuardMs);
    QSignalSpy due(&runner, &ScheduleRunner::due);
    QSignalSpy skips(&runner, &ScheduleRunner::skipped);
    runner.setEntries({entryAt("pasillo", QTime(7, 0), RoomId::pasillo)});
    QCOMPARE(runner.nextRuns().front().at, Seven.addDays(1));
    clock.advance(SettleMs / 2);
    QCOMPARE(due.size(), 0);
    QCOMPARE(skips.size(), 0);
}

void ScheduleRunnerTest::coreSendsTheDueCommands()
{
    PtyPair cable;
    QVERIFY(cable.isValid());
    QTemporaryDir home;
    QVERIFY(home.isValid());
    StationOptions options;
    options.tcpPort = freeTcpPort();
    options.serialDevice = cable.slaveName();
    options.settingsFile = home.filePath("lumstation.conf");
    QFile settings(options.settingsFile);
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write(OwnPasswordsSettings);
    settings.close();
    StationCore core(options);
    QStringList lines;
    connect(&core, &StationCore::logged, this, [&lines](const QString &line) { lines << line; });
    core.start();

    SteppedClock clock(Seven.addMSecs(-300));
    ScheduleRunner runner(&clock, QTimeZone::utc());
    runSchedules(core, runner);
    runner.setEntries({entryAt("pasillo", QTime(7, 0), RoomId::pasillo),
                       entryAt("jardín", QTime(7, 0), RoomId::jardin)});
    clock.advance(SettleMs);
    // In the order of the entries, each logged as from the schedule.
    QTRY_VERIFY_WITH_TIMEOUT(lines.contains("[horario jardín] j"), WaitMs);
    QVERIFY2(lines.indexOf("[horario pasillo] pa") >= 0
                 && lines.indexOf("[horario pasillo] pa") < lines.indexOf("[horario jardín] j"),
             qPrintable(lines.join(" | ")));
    QVERIFY(cable.waitForReceived(3, WaitMs));
    QCOMPARE(cable.received(), QByteArray("paj"));
    QVERIFY(core.house().isLit(RoomId::pasillo));
}

QTEST_GUILESS_MAIN(ScheduleRunnerTest)
#include "tst_schedule_runner.moc"

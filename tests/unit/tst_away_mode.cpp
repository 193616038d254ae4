// The away mode on a real core and store, on a clock the test moves (its
// wall clock stepped, its timers going off as the test lets time pass; the
// serial line keeps real time): the chosen rooms follow the week before, each change once, and what
// it lit is darkened when it ends, after restarts too; a restart undoes no
// change made by another way in, and a lit room with no plan is left lit.
#include "station/core/station_core.h"
#include "station/schedule/away_mode.h"
#include "station/store/house_store.h"
#include "tests/support/free_port.h"
#include "tests/support/own_passwords.h"
#include "tests/support/pty_pair.h"
#include "tests/support/stepped_clock.h"

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int GuardMs = 30;
// The store's writer on a short time scale too (it keeps its own thread).
constexpr int BatchMs = 10;
// Enough for the line to carry a command the mode should not have given.
constexpr int LineMs = 50;
constexpr qint64 MinuteMs = 60 * 1000;

// A Tuesday; the history is of the Tuesday before.
const QDateTime Ten(QDate(2026, 5, 12), QTime(10, 0), Qt::UTC);

HouseChange changeAt(QTime time, RoomId room, bool lit)
{
    return {QDateTime(Ten.date().addDays(-7), time, Qt::UTC).toMSecsSinceEpoch(), room, lit,
            QStringLiteral("panel")};
}

} // namespace

class TestAwayMode : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init();
    void cleanup();
    void followsTheWeekBeforeAndDarkensWhatItLit();
    void emptyWeekDoesNothingAndSaysSo_data();
    void emptyWeekDoesNothingAndSaysSo();
    void changeLeftFarBehindIsDropped();
    void offAfterRestartsDarkensWhatItLit();
    void othersChangesSurviveARestart();

private:
    // The store with the week before's changes, and a core on the cable
    // that takes it, its house dark.
    void startCore(const QVector<HouseChange> &weekBefore);
    // The station stopped and started again on the same store: a new core
    // and a mode that resumes (its clock goes on).
    std::unique_ptr<AwayMode> restart(std::unique_ptr<AwayMode> mode, const QVector<RoomId> &rooms);
    void openCore();
    // Steps the wall clock, a few minutes at a time, and lets the mode wake
    // after each step.
    void pass(qint64 minutes, qint64 stepMinutes = 4);
    QByteArray line() { return m_cable->received(); }

    QTemporaryDir m_home;
    QString m_path;
    std::unique_ptr<PtyPair> m_cable;
    std::unique_ptr<HouseStore> m_store;
    std::unique_ptr<StationCore> m_core;
    std::unique_ptr<SteppedClock> m_clock;
    QStringList m_log;
    int m_runs = 0;
};

void TestAwayMode::init()
{
    m_cable = std::make_unique<PtyPair>();
    QVERIFY(m_cable->isValid());
    m_clock = std::make_unique<SteppedClock>(Ten);
}

void TestAwayMode::cleanup()
{
    m_core.reset();
    m_store.reset();
    m_cable.reset();
    m_log.clear();
}

void TestAwayMode::startCore(const QVector<HouseChange> &weekBefore)
{
    m_path = m_home.filePath(QStringLiteral("casa-%1.sqlite").arg(++m_runs));
    {
        HouseStore store(m_path);
        QCOMPARE(store.open(), HouseStore::Opened::Recording);
        for (const HouseChange &change : weekBefore)
            store.record(change);
    } // written on going
    openCore();
    // The house starts dark, whatever the week before left lit.
    m_core->obey({WayIn::Api, QStringLiteral("prueba")}, LightCommand{CommandKind::AllOff});
    QVERIFY(m_cable->waitForReceived(6, 2000));
    m_cable->clearReceived();
    m_log.clear();
}

void TestAwayMode::openCore()
{
    m_store = std::make_unique<HouseStore>(m_path);
    m_store->setBatchInterval(BatchMs);
    QCOMPARE(m_store->open(), HouseStore::Opened::Recording);

    StationOptions options;
    options.tcpPort = freeTcpPort();
    options.serialDevice = m_cable->slaveName();
    options.settingsFile = m_home.filePath(QStringLiteral("station-%1.ini").arg(m_runs));
    QFile settings(options.settingsFile);
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write(OwnPasswordsSettings);
    settings.close();
    m_core = std::make_unique<StationCore>(options);
    connect(m_core.get(), &StationCore::logged, this,
            [this](const QString &line) { m_log << line; });
    m_core->start();
    m_core->useStore(m_store.get(), HouseSettings{});
}

std::unique_ptr<AwayMode> TestAwayMode::restart(std::unique_ptr<AwayMode> mode,
                                                const QVector<RoomId> &rooms)
{
    mode.reset();
    m_core.reset();
    m_store.reset(); // writes what it holds
    openCore();
    auto again = std::make_unique<AwayMode>(*m_core, m_clock.get(), QTimeZone::utc());
    again->setGuardInterval(GuardMs);
    again->resume(rooms);
    return again;
}

void TestAwayMode::pass(qint64 minutes, qint64 stepMinutes)
{
    for (qint64 passed = 0; passed < minutes; passed += stepMinutes) {
        m_clock->step(qMin(stepMinutes, minutes - passed) * MinuteMs);
        m_clock->advance(4 * GuardMs);
    }
}

void TestAwayMode::followsTheWeekBeforeAndDarkensWhatItLit()
{
    startCore({changeAt(QTime(9, 0), RoomId::cuarto2, true),
               changeAt(QTime(10, 20), RoomId::cuarto1, true),
               changeAt(QTime(10, 30), RoomId::sala, true), // not chosen
               changeAt(QTime(11, 0), RoomId::cuarto1, false)});
    AwayMode mode(*m_core, m_clock.get(), QTimeZone::utc());
    mode.setGuardInterval(GuardMs);
    mode.setSeed(7);

    // At ten a week before, Cuarto2 was lit already: it is lit at once.
    mode.start({RoomId::cuarto1, RoomId::cuarto2});
    QVERIFY(mode.isOn());
    QTRY_COMPARE(line(), QByteArray("c2"));
    QVERIFY(m_log.contains(QStringLiteral("[Modo ausente activado para Cuarto1, Cuarto2]")));
    QVERIFY(m_log.contains(QStringLiteral("[ausente] c2")));

    // 10:20 ± 15 minutes, then 11:00 ± 15: each once, and never the Sala.
    pass(40);
    QTRY_COMPARE(line(), QByteArray("c2c1"));
    pass(40);
    QTRY_COMPARE(line(), QByteArray("c2c1ac1"));

    // The clock set back an hour makes nothing again.
    m_clock->step(-60 * MinuteMs);
    pass(60);
    QTest::qWait(LineMs);
    QCOMPARE(line(), QByteArray("c2c1ac1"));

    // Ending darkens what it lit and is still lit: Cuarto2.
    mode.stop();
    QVERIFY(!mode.isOn());
    QTRY_COMPARE(line(), QByteArray("c2c1ac1ac2"));
    QVERIFY(m_log.contains(QStringLiteral("[Modo ausente desactivado: se apaga Cuarto2]")));
    QCOMPARE(m_core->house().litRooms(), QList<RoomId>{});
    // The history names it as the source of its changes.
    const auto byMode = [this] {
        QStringList changes;
        for (const HouseChange &change :
             m_store->changes(0, std::numeric_limits<qint64>::max()).changes)
            if (change.source == u"ausente")
                changes << roomEntry(change.room).roomCode.toString() + (change.lit ? "+" : "-");
        return changes;
    };
    QTRY_COMPARE(byMode(), (QStringList{"c2+", "c1+", "c1-", "c2-"}));
}

void TestAwayMode::emptyWeekDoesNothingAndSaysSo_data()
{
    QTest::addColumn<bool>("litBefore");
    QTest::newRow("dark: stays dark") << false;
    QTest::newRow("lit: stays lit, and is said") << true;
}

void TestAwayMode::emptyWeekDoesNothingAndSaysSo()
{
    QFETCH(bool, litBefore);
    startCore({changeAt(QTime(10, 20), RoomId::sala, true)});
    if (litBefore) {
        m_core->obey({WayIn::Api, QStringLiteral("dueño")},
                     LightCommand{CommandKind::RoomOn, RoomId::cuarto1});
        QTRY_COMPARE(line(), QByteArray("c1"));
        m_cable->clearReceived();
    }
    AwayMode mode(*m_core, m_clock.get(), QTimeZone::utc());
    mode.setGuardInterval(GuardMs);
    mode.start({RoomId::cuarto1});
    QVERIFY(std::any_of(m_log.begin(), m_log.end(), [](const QString &line) {
        return line.startsWith(QStringLiteral("[Modo ausente: la historia del"));
    }));
    QCOMPARE(m_log.contains(QStringLiteral(
                 "[Modo ausente: Cuarto1 no tiene plan para hoy y se deja encendida, como está]")),
             litBefore);
    pass(120, 5);
    mode.stop();
    QTest::qWait(LineMs);
    QCOMPARE(line(), QByteArray());
    QCOMPARE(m_log.last(), QStringLiteral("[Modo ausente desactivado]"));
    QCOMPARE(m_core->house().isLit(RoomId::cuarto1), litBefore);
}

void TestAwayMode::changeLeftFarBehindIsDropped()
{
    startCore({changeAt(QTime(10, 40), RoomId::cuarto1, true),
               changeAt(QTime(13, 0), RoomId::cuarto3, true)});
    AwayMode mode(*m_core, m_clock.get(), QTimeZone::utc());
    mode.setGuardInterval(GuardMs);
    mode.start({RoomId::cuarto1, RoomId::cuarto3});
    m_clock->advance(4 * GuardMs);
    QTest::qWait(LineMs);
    QCOMPARE(line(), QByteArray());
    // An hour at once: 10:40 ± 15 is left more than five minutes behind.
    m_clock->step(60 * MinuteMs);
    m_clock->advance(4 * GuardMs);
    QTest::qWait(LineMs);
    QCOMPARE(line(), QByteArray());
    // What comes after is made as it falls due.
    pass(150);
    QTRY_COMPARE(line(), QByteArray("c3"));
    mode.stop();
    QTRY_COMPARE(line(), QByteArray("c3ac3"));
}

void TestAwayMode::offAfterRestartsDarkensWhatItLit()
{
    startCore({changeAt(QTime(9, 0), RoomId::cuarto2, true),
               changeAt(QTime(10, 40), RoomId::cuarto1, true),
               changeAt(QTime(15, 0), RoomId::cuarto1, false),
               changeAt(QTime(16, 0), RoomId::cuarto2, false)});
    const QVector<RoomId> rooms{RoomId::cuarto1, RoomId::cuarto2};
    auto mode = std::make_unique<AwayMode>(*m_core, m_clock.get(), QTimeZone::utc());
    mode->setGuardInterval(GuardMs);
    mode->start(rooms);
    QTRY_COMPARE(line(), QByteArray("c2"));
    pass(60);
    QTRY_COMPARE(line(), QByteArray("c2c1"));

    // Restarted twice: nothing is set again, and what it lit is still its own.
    mode = restart(std::move(mode), rooms);
    mode = restart(std::move(mode), rooms);
    QVERIFY(m_log.contains(
        "[Modo ausente: sigue desde ahora el plan de hoy, sin deshacer lo que se cambió por otras "
        "vías]"));
    m_clock->advance(4 * GuardMs);
    QTest::qWait(LineMs);
    QCOMPARE(line(), QByteArray("c2c1"));
    QCOMPARE(mode->litByMode(), rooms);

    mode->stop();
    QTRY_COMPARE(line(), QByteArray("c2c1ac1ac2"));
    QVERIFY(m_log.contains("[Modo ausente desactivado: se apaga Cuarto1, Cuarto2]"));
    // Off is kept: started again, it has nothing of its own to darken.
    mode = restart(std::move(mode), rooms);
    QCOMPARE(mode->litByMode(), QVector<RoomId>());
}

void TestAwayMode::othersChangesSurviveARestart()
{
    // Cuarto1 lit, then darkened at 10:30 ± 15; Cuarto2 lit all morning.
    startCore({changeAt(QTime(9, 0), RoomId::cuarto1, true),
               changeAt(QTime(10, 30), RoomId::cuarto1, false),
               changeAt(QTime(9, 30), RoomId::cuarto2, true),
               changeAt(QTime(13, 0), RoomId::cuarto2, false)});
    const QVector<RoomId> rooms{RoomId::cuarto1, RoomId::cuarto2};
    auto mode = std::make_unique<AwayMode>(*m_core, m_clock.get(), QTimeZone::utc());
    mode->setGuardInterval(GuardMs);
    mode->start(rooms);
    QTRY_COMPARE(line(), QByteArray("c1c2"));
    pass(50);
    QTRY_COMPARE(line(), QByteArray("c1c2ac1"));

    // The owner, by another way in: Cuarto1 lit again, Cuarto2 darkened.
    m_core->obey({WayIn::Api, QStringLiteral("dueño")},
                 LightCommand{CommandKind::RoomOn, RoomId::cuarto1});
    m_core->obey({WayIn::Api, QStringLiteral("dueño")},
                 LightCommand{CommandKind::RoomOff, RoomId::cuarto2});
    QTRY_COMPARE(line(), QByteArray("c1c2ac1c1ac2"));
    QCOMPARE(mode->litByMode(), QVector<RoomId>());

    // A restart replays neither ac1 nor c2, and the end darkens nothing.
    mode = restart(std::move(mode), rooms);
    pass(60);
    QTest::qWait(LineMs);
    QCOMPARE(line(), QByteArray("c1c2ac1c1ac2"));
    mode->stop();
    QTest::qWait(LineMs);
    QCOMPARE(line(), QByteArray("c1c2ac1c1ac2"));
    QVERIFY(m_core->house().isLit(RoomId::cuarto1));
    QCOMPARE(m_log.last(), QStringLiteral("[Modo ausente desactivado]"));
}

QTEST_GUILESS_MAIN(TestAwayMode)
#include "tst_away_mode.moc"

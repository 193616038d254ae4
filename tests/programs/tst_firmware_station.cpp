// End to end: the real lumstation --headless, its serial line a
// pseudo-terminal whose far end is the house's board in simavr. A TCP
// client's command lights the right pin.
//
// The simulated board keeps in step with real time: what one read of the
// cable brings goes onto the simulated line back to back at 9600 baud, and
// between reads the simulation idles forward as far as the wall clock has
// gone, so the 3.5-character silence that ends a message means on the
// simulated line what it would on a real one.
#include "shared/core/rooms.h"
#include "tests/support/board_sim.h"
#include "tests/support/free_port.h"
#include "tests/support/no_display.h"
#include "tests/support/pty_pair.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <functional>

class TestFirmwareStation : public QObject
{
    Q_OBJECT

private slots:
    void clientLightsTheBoard();
};

namespace {

class Bridge
{
public:
    Bridge(PtyPair &cable, BoardSim &board)
        : m_cable(cable)
        , m_board(board)
    {
        m_clock.start();
        m_startCycle = board.cycle();
    }

    // Runs the board beside the real cable until the condition holds.
    bool runUntil(const std::function<bool()> &done, int msecs)
    {
        QElapsedTimer waited;
        waited.start();
        while (!done()) {
            if (waited.hasExpired(msecs))
                return false;
            const QByteArray all = m_cable.received();
            if (all.size() > m_consumed) {
                const QByteArray bytes = all.mid(m_consumed);
                m_consumed = all.size();
                m_arrived += bytes;
                if (!m_board.send(bytes))
                    return false;
            }
            const uint64_t now = m_startCycle
                + BoardSim::cyclesForMicroseconds(uint64_t(m_clock.nsecsElapsed() / 1000));
            if (m_board.cycle() < now) {
                // In steps of 2 ms at most, so the cable and the client are
                // looked at often even when the simulation lags.
                if (!m_board.runUntil(
                        qMin(now, m_board.cycle() + BoardSim::cyclesForMicroseconds(2000))))
                    return false;
                QCoreApplication::processEvents();
            } else {
                QTest::qWait(1); // the simulation is ahead: let the wall clock catch up
            }
        }
        return true;
    }

    QByteArray arrived() const { return m_arrived; }

private:
    PtyPair &m_cable;
    BoardSim &m_board;
    QElapsedTimer m_clock;
    uint64_t m_startCycle = 0;
    qsizetype m_consumed = 0;
    QByteArray m_arrived;
};

quint16 bit(RoomId room)
{
    return quint16(1U << int(room));
}

} // namespace

void TestFirmwareStation::clientLightsTheBoard()
{
    BoardSim board(QStringLiteral(LUM_FIRMWARE_DIR "/lumhouse.elf"));
    if (!board.isValid()) {
        qWarning("%s", qPrintable(board.errorString()));
        if (toolsMayBeMissing())
            std::exit(77);
        QFAIL("Sin firmware no hay prueba (CI=true).");
    }
    PtyPair cable;
    QVERIFY(cable.isValid());
    QTemporaryDir home;
    const quint16 port = freeTcpPort(QHostAddress::LocalHost);
    QVERIFY(port != 0);
    QProcess station;
    station.setProcessEnvironment(noDisplayEnvironment(home.path()));
    station.setProcessChannelMode(QProcess::ForwardedChannels);
    station.start(QStringLiteral(LUMSTATION),
                  {QStringLiteral("--headless"), QStringLiteral("--port"), QString::number(port),
                   QStringLiteral("--serial-port"), cable.slaveName()});
    QVERIFY(station.waitForStarted(5000));

    Bridge bridge(cable, board);
    QTcpSocket client;
    QVERIFY(bridge.runUntil(
        [&] {
            if (client.state() == QAbstractSocket::UnconnectedState)
                client.connectToHost(QStringLiteral("127.0.0.1"), port);
            return client.state() == QAbstractSocket::ConnectedState;
        },
        10000));

    struct Case
    {
        QByteArray command;
        quint16 lit;
    };
    const QList<Case> cases{
        {"c1", bit(RoomId::cuarto1)},
        {"s", quint16(bit(RoomId::cuarto1) | bit(RoomId::sala))},
        {"ac1", bit(RoomId::sala)},
        {"pa", quint16(bit(RoomId::sala) | bit(RoomId::pasillo))},
        {"apagar", 0},
    };
    for (const Case &step : cases) {
        client.write(step.command);
        QVERIFY2(bridge.runUntil([&] { return board.litRooms() == step.lit; }, 5000),
                 qPrintable(QStringLiteral("%1: lit 0x%2, the line carried \"%3\"")
                                .arg(QLatin1String(step.command))
                                .arg(board.litRooms(), 0, 16)
                                .arg(QLatin1String(bridge.arrived()))));
        QCOMPARE(board.darkRooms(), quint16(((1U << RoomCount) - 1) & ~step.lit));
    }
    // The board saw exactly the commands, nothing added.
    QCOMPARE(bridge.arrived(), QByteArray("c1sac1paapagar"));

    station.terminate();
    QVERIFY(station.waitForFinished(5000));
    QCOMPARE(station.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestFirmwareStation)
#include "tst_firmware_station.moc"

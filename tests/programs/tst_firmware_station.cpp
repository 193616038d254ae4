// End to end: the real lumstation --headless, its serial line a
// pseudo-terminal, the house's board in simavr. A TCP client's commands,
// one at a time and in a burst faster than the line carries them, light the
// right pins, and the board's lights are what the station says they are.
//
// The board is fed the station's own writes, each at the time the station
// made it (recorded where it writes, see tests/support/write_times.h) and
// late by up to 1 ms more, at random, as a USB-serial adapter or a loaded
// host would make it: the simulated line then carries what a real one
// would, however late this test happened to look. The simulation runs
// behind the wall clock, only over writes already recorded.
#include "shared/core/rooms.h"
#include "tests/support/board_sim.h"
#include "tests/support/free_port.h"
#include "tests/support/no_display.h"
#include "tests/support/pty_pair.h"
#include "tests/support/write_times.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cstdlib>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

class TestFirmwareStation : public QObject
{
    Q_OBJECT

private slots:
    void clientLightsTheBoard();
};

namespace {

constexpr quint16 AllRooms = (1U << RoomCount) - 1;

quint16 bit(RoomId room)
{
    return quint16(1U << int(room));
}

QString hex(quint16 rooms)
{
    return QStringLiteral("0x%1").arg(rooms, 3, 16, QLatin1Char('0'));
}

// The station's writes, carried onto the simulated board's line.
class Feed
{
public:
    Feed(BoardSim &board, const QString &record, quint32 seed)
        : m_board(board)
        , m_record(record)
        , m_jitter(seed)
    { }

    // Waits until the station has written bytes in all since the start,
    // then puts every write on the board's line at its time, up to 1 ms
    // late, and lets the board run 20 ms past the last; false when the
    // station did not write them in time or the board stopped.
    bool carry(qsizetype bytes, int msecs)
    {
        QList<TimedWrite> writes;
        const auto written = [&] {
            writes = readTimedWrites(m_record);
            qsizetype total = 0;
            for (const TimedWrite &write : writes)
                total += write.bytes.size();
            return total >= bytes;
        };
        if (!QTest::qWaitFor(written, msecs))
            return false;
        for (; m_fed < writes.size(); ++m_fed) {
            const TimedWrite &write = writes[m_fed];
            if (m_fed == 0) {
                m_firstWrite = write.nanoseconds;
                m_firstCycle = m_board.cycle();
            }
            const uint64_t late = m_jitter.bounded(1001); // microseconds
            const uint64_t at = m_firstCycle
                + BoardSim::cyclesForMicroseconds(
                                    uint64_t((write.nanoseconds - m_firstWrite) / 1000) + late);
            // A line still busy with the bytes before takes these right after.
            if (!m_board.runUntil(at) || !m_board.send(write.bytes))
                return false;
            m_carried += write.bytes;
        }
        return m_board.runFor(BoardSim::cyclesForMicroseconds(20000));
    }

    // Waits until the wall clock has passed the board's own: a write made
    // after this cannot fall in time the board has run already.
    void catchUp() const
    {
        if (m_fed == 0)
            return;
        const qint64 boardNow = m_firstWrite
            + qint64(BoardSim::microsecondsForCycles(m_board.cycle() - m_firstCycle) * 1000);
        [[maybe_unused]] const bool caughtUp
            = QTest::qWaitFor([&] { return monotonicNanoseconds() > boardNow; }, 1000);
    }

    QByteArray carried() const { return m_carried; }

private:
    BoardSim &m_board;
    QString m_record;
    QRandomGenerator m_jitter;
    qsizetype m_fed = 0;
    qint64 m_firstWrite = 0;
    uint64_t m_firstCycle = 0;
    QByteArray m_carried;
};

// The bytes that the program holding a loopback TCP connection (on local
// port, from remote port) has not read yet, asked of the system's socket
// diagnostics; -1 when the system does not know the connection.
qint64 unreadOnLoopback(quint16 local, quint16 remote)
{
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return -1;
    qint64 unread = -1;
    // An IPv4 connection, or one taken by a listener on both families.
    for (const int family : {AF_INET, AF_INET6}) {
        struct
        {
            nlmsghdr header;
            inet_diag_req_v2 request;
        } ask{};
        ask.header.nlmsg_len = sizeof ask;
        ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
        ask.header.nlmsg_flags = NLM_F_REQUEST;
        ask.request.sdiag_family = quint8(family);
        ask.request.sdiag_protocol = IPPROTO_TCP;
        ask.request.idiag_states = ~0U;
        ask.request.id.idiag_sport = htons(local);
        ask.request.id.idiag_dport = htons(remote);
        const quint32 loopback = htonl(INADDR_LOOPBACK);
        for (quint32 *address : {ask.request.id.idiag_src, ask.request.id.idiag_dst}) {
            if (family == AF_INET) {
                address[0] = loopback;
            } else {
                address[2] = htonl(0xffff); // ::ffff:127.0.0.1
                address[3] = loopback;
            }
        }
        ask.request.id.idiag_cookie[0] = ask.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
        alignas(nlmsghdr) char reply[4096];
        if (::send(fd, &ask, sizeof ask, 0) != ssize_t(sizeof ask))
            break;
        const ssize_t got = ::recv(fd, reply, sizeof reply, 0);
        const auto *header = reinterpret_cast<const nlmsghdr *>(reply);
        if (got >= ssize_t(sizeof(nlmsghdr)) && NLMSG_OK(header, size_t(got))
            && header->nlmsg_type == SOCK_DIAG_BY_FAMILY) {
            unread = static_cast<const inet_diag_msg *>(NLMSG_DATA(header))->idiag_rqueue;
            break;
        }
    }
    ::close(fd);
    return unread;
}

// The rooms the station says are lit: lumstation --status, one line a room.
quint16 stationSays(const QProcessEnvironment &environment, quint16 port, bool &ok)
{
    QProcess status;
    status.setProcessEnvironment(environment);
    status.start(QStringLiteral(LUMSTATION),
                 {QStringLiteral("--port"), QString::number(port), QStringLiteral("--status")});
    ok = status.waitForFinished(15000) && status.exitCode() == 0;
    quint16 lit = 0;
    const QList<QByteArray> lines = status.readAllStandardOutput().split('\n');
    for (const RoomEntry &row : RoomTable)
        for (const QByteArray &line : lines)
            if (line.simplified().split(' ').value(0) == row.roomCode.toLatin1()
                && line.endsWith(" encendida"))
                lit |= bit(row.id);
    return lit;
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
    QVERIFY(board.runFor(BoardSim::cyclesForMicroseconds(100000))); // started, every room dark
    PtyPair cable;
    QVERIFY(cable.isValid());
    QTemporaryDir home;
    const quint16 port = freeTcpPort(QHostAddress::LocalHost);
    QVERIFY(port != 0);
    const QProcessEnvironment plain = noDisplayEnvironment(home.path());
    QProcessEnvironment recorded = plain;
    const QString record = home.filePath(QStringLiteral("serial-writes"));
    recordWritesIn(recorded, cable.slaveName(), record);
    QProcess station;
    station.setProcessEnvironment(recorded);
    station.setProcessChannelMode(QProcess::ForwardedChannels);
    station.start(QStringLiteral(LUMSTATION),
                  {QStringLiteral("--headless"), QStringLiteral("--port"), QString::number(port),
                   QStringLiteral("--serial-port"), cable.slaveName()});
    QVERIFY(station.waitForStarted(5000));

    QTcpSocket client;
    QVERIFY(QTest::qWaitFor(
        [&] {
            if (client.state() == QAbstractSocket::UnconnectedState)
                client.connectToHost(QStringLiteral("127.0.0.1"), port);
            return client.state() == QAbstractSocket::ConnectedState;
        },
        10000));
    // Each code alone in the station's hands before the next leaves the
    // client: TCP keeps no boundaries, and two codes read together are one
    // text that is no command.
    const auto sendAlone = [&](const QByteArray &code) {
        client.write(code);
        if (!client.waitForBytesWritten(5000))
            return false;
        // Sent and acknowledged, then read by the station: looked at every
        // 0.1 ms, or the codes would come slower than the line takes them.
        const QDeadlineTimer deadline(5000);
        int unacknowledged = 0;
        while (::ioctl(int(client.socketDescriptor()), SIOCOUTQ, &unacknowledged) != 0
               || unacknowledged != 0 || unreadOnLoopback(port, client.localPort()) != 0) {
            if (deadline.hasExpired())
                return false;
            QThread::usleep(100);
        }
        return true;
    };

    const quint32 seed = QRandomGenerator::global()->generate();
    Feed feed(board, record, seed);
    const auto said = [&](const QByteArray &sent) {
        return QStringLiteral("after %1, the line carried \"%2\" (jitter seed %3)")
            .arg(QLatin1String(sent), QLatin1String(feed.carried()))
            .arg(seed);
    };
    QByteArray sent;
    struct Case
    {
        QByteArrayList codes;
        quint16 lit;
    };
    const QByteArrayList tenRooms{"ba", "co", "c1", "c2", "c3", "g", "j", "pa", "p", "s"};
    const QList<Case> cases{
        {{"c1"}, bit(RoomId::cuarto1)},
        {{"s"}, quint16(bit(RoomId::cuarto1) | bit(RoomId::sala))},
        {{"ac1"}, bit(RoomId::sala)},
        {{"pa"}, quint16(bit(RoomId::sala) | bit(RoomId::pasillo))},
        {{"apagar"}, 0},
        // Faster than the line carries them: all but the first wait their
        // turn at the station, and each must reach the board alone.
        {tenRooms, AllRooms},
        {{"aba", "aco", "ac1", "ac2", "ac3", "ag", "aj", "apa", "ap", "as"}, 0},
    };
    for (const Case &step : cases) {
        feed.catchUp();
        for (const QByteArray &code : step.codes) {
            QVERIFY2(sendAlone(code), qPrintable(code));
            sent += code;
        }
        QVERIFY2(feed.carry(sent.size(), 5000), qPrintable(said(sent)));
        QVERIFY2(board.litRooms() == step.lit,
                 qPrintable(
                     QStringLiteral("lit %1, wanted %2; ").arg(hex(board.litRooms()), hex(step.lit))
                     + said(sent)));
        QCOMPARE(hex(board.darkRooms()), hex(AllRooms & ~step.lit));
        bool ok = false;
        QCOMPARE(hex(stationSays(plain, port, ok)), hex(board.litRooms()));
        QVERIFY(ok);
    }
    // How fast the bursts came, for whoever reads the output.
    const QList<TimedWrite> writes = readTimedWrites(record);
    QStringList gaps;
    for (qsizetype i = 6; i < writes.size(); ++i)
        gaps << QString::number((writes[i].nanoseconds - writes[i - 1].nanoseconds) / 1000);
    qInfo("Between the bursts' writes (us): %s", qPrintable(gaps.join(QLatin1Char(' '))));
    // The board saw exactly the commands, nothing added, one write each.
    QCOMPARE(feed.carried(), sent);
    QCOMPARE(writes.size(), 5 + 2 * tenRooms.size());
    QVERIFY(cable.waitForReceived(sent.size(), 5000));
    QCOMPARE(cable.received(), sent);

    station.terminate();
    QVERIFY(station.waitForFinished(5000));
    QCOMPARE(station.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestFirmwareStation)
#include "tst_firmware_station.moc"

// The house's board firmware in simavr: bytes on its serial line at the
// real pace of 9600 8N1, its ten room pins watched.
#include "shared/core/rooms.h"
#include "tests/support/board_sim.h"

#include <QTest>

#include <cstdlib>

namespace {

// One arrival: bytes back to back, then the line silent for a while.
struct Step
{
    QByteArray bytes;
    int silenceAfterUs;
};
using Steps = QList<Step>;

constexpr int Settled = 10000; // well past the 2.605 ms that ends a message

Steps arrivals(const QList<QByteArray> &texts)
{
    Steps steps;
    for (const QByteArray &text : texts)
        steps.append({text, Settled});
    return steps;
}

QByteArray code(RoomId room)
{
    return roomEntry(room).roomCode.toLatin1();
}

QByteArray offCode(RoomId room)
{
    return roomEntry(room).offCode.toLatin1();
}

quint16 bit(RoomId room)
{
    return quint16(1U << int(room));
}

constexpr quint16 AllRooms = (1U << RoomCount) - 1;

QString firmware(const char *name)
{
    return QStringLiteral(LUM_FIRMWARE_DIR "/%1.elf").arg(QLatin1String(name));
}

QString hex(quint16 rooms)
{
    return QStringLiteral("0x%1").arg(rooms, 3, 16, QLatin1Char('0'));
}

} // namespace

Q_DECLARE_METATYPE(Steps)

class TestFirmware : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void commands_data();
    void commands();
    void powerOn_data();
    void powerOn();
    void staysLitWhileIdle();
    void activeLowDrivesLow();
    void keepsLightsAcrossPowerCuts();
    void writesEepromOnlyOnChange_data();
    void writesEepromOnlyOnChange();

private:
    // Runs the steps on a freshly powered board and returns its lit rooms.
    static bool runSteps(BoardSim &board, const Steps &steps);
};

void TestFirmware::initTestCase()
{
    BoardSim board(firmware("lumhouse"));
    if (!board.isValid()) {
        qWarning("%s", qPrintable(board.errorString()));
        if (toolsMayBeMissing())
            std::exit(77);
        QFAIL("Sin firmware no hay prueba (CI=true).");
    }
}

bool TestFirmware::runSteps(BoardSim &board, const Steps &steps)
{
    if (!board.runFor(BoardSim::cyclesForMicroseconds(Settled)))
        return false;
    for (const Step &step : steps) {
        if (!board.send(step.bytes))
            return false;
        if (!board.runFor(BoardSim::cyclesForMicroseconds(step.silenceAfterUs)))
            return false;
    }
    return true;
}

void TestFirmware::commands_data()
{
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<quint16>("lit");

    QList<QByteArray> everyRoom;
    for (const RoomEntry &row : RoomTable)
        everyRoom.append(code(row.id));
    for (const RoomEntry &row : RoomTable) {
        QTest::addRow("%s lights", code(row.id).constData())
            << arrivals({code(row.id)}) << bit(row.id);
        QTest::addRow("%s darkens", offCode(row.id).constData())
            << arrivals(everyRoom + QList<QByteArray>{offCode(row.id)})
            << quint16(AllRooms & ~bit(row.id));
    }
    QTest::newRow("ba twice stays lit") << arrivals({"ba", "ba"}) << bit(RoomId::bano);
    QTest::newRow("aba on a dark room") << arrivals({"aba"}) << quint16(0);
    QTest::newRow("apagar") << arrivals(everyRoom + QList<QByteArray>{"apagar"}) << quint16(0);
    QTest::newRow("apagar when dark") << arrivals({"apagar"}) << quint16(0);

    // Nothing trimmed, case counts, a name is not a code: sala stays as it was.
    const QList<QByteArray> unrecognised{"C1",
                                         "BA",
                                         "APAGAR",
                                         "Apagar",
                                         " c1",
                                         "c1 ",
                                         "c1\r\n",
                                         "c1\n",
                                         "c1\r",
                                         "a",
                                         "c",
                                         "ba\xf1o",
                                         "bano",
                                         QByteArray("\0", 1),
                                         QByteArray("c1\0", 3),
                                         QByteArray("\0c1", 3),
                                         "apagar ",
                                         "aapagar",
                                         "aa",
                                         "ass",
                                         "\xff"};
    for (const QByteArray &text : unrecognised)
        QTest::addRow("unrecognised %s", text.toPercentEncoding().constData())
            << arrivals({"s", text}) << bit(RoomId::sala);

    // Two commands in one arrival are no command.
    QTest::newRow("c1c2 together") << arrivals({"g", "c1c2"}) << bit(RoomId::garage);
    QTest::newRow("c1 c2 together") << arrivals({"g", "c1 c2"}) << bit(RoomId::garage);
    QTest::newRow("ba and aba together") << arrivals({"ba", "baaba"}) << bit(RoomId::bano);

    // A silence of 2.5 characters (2605 us) or more splits a message; a shorter one does not.
    QTest::newRow("c1 split by 2.75 ms") << Steps{{"c", 2750}, {"1", Settled}} << quint16(0);
    QTest::newRow("c1 split by 50 ms") << Steps{{"c", 50000}, {"1", Settled}} << quint16(0);
    QTest::newRow("c1 with 2.45 ms inside")
        << Steps{{"c", 2450}, {"1", Settled}} << bit(RoomId::cuarto1);
    QTest::newRow("c1 with 1 ms inside")
        << Steps{{"c", 1000}, {"1", Settled}} << bit(RoomId::cuarto1);
    QTest::newRow("apagar with 2 ms inside")
        << Steps{{"s", Settled}, {"apa", 2000}, {"gar", Settled}} << quint16(0);
    // The station leaves 5 characters (5208 us) after a command: one that
    // comes up to 2.5 characters late on its way still arrives alone.
    QTest::newRow("c1, s 5.21 ms after")
        << Steps{{"c1", 5208}, {"s", Settled}} << quint16(bit(RoomId::cuarto1) | bit(RoomId::sala));
    QTest::newRow("c1, s 2.75 ms after (2.45 ms late)")
        << Steps{{"c1", 2750}, {"s", Settled}} << quint16(bit(RoomId::cuarto1) | bit(RoomId::sala));
    // The pieces of a split command are messages of their own.
    QTest::newRow("pa split lights patio")
        << Steps{{"p", 5000}, {"a", Settled}} << bit(RoomId::patio);
    QTest::newRow("ap split lights patio")
        << Steps{{"a", 5000}, {"p", Settled}} << bit(RoomId::patio);
    QTest::newRow("ap|agar split darkens patio")
        << Steps{{"p", Settled}, {"s", Settled}, {"ap", 5000}, {"agar", Settled}}
        << bit(RoomId::sala);

    // Longer than any command: dropped whole, and the next message counts.
    QTest::newRow("apagarr") << arrivals({"s", "apagarr"}) << bit(RoomId::sala);
    QTest::newRow("apagarapagar") << arrivals({"s", "apagarapagar"}) << bit(RoomId::sala);
    QTest::newRow("long then c1") << arrivals({"s", QByteArray(64, 'x') + "c1"})
                                  << bit(RoomId::sala);
    QTest::newRow("long, then c3 after a silence")
        << arrivals({"s", QByteArray(200, 'x'), "c3"})
        << quint16(bit(RoomId::sala) | bit(RoomId::cuarto3));

    // A flood: two seconds of commands run together with no silence.
    QByteArray flood;
    while (flood.size() < 2000)
        flood += "c1c2baapagar";
    QTest::newRow("flood changes nothing") << arrivals({"s", flood}) << bit(RoomId::sala);
    QTest::newRow("flood, then c3")
        << arrivals({"s", flood, "c3"}) << quint16(bit(RoomId::sala) | bit(RoomId::cuarto3));
    QByteArray noise;
    for (int i = 0; i < 2000; ++i)
        noise += char((i * 151 + 7) & 0xff);
    QTest::newRow("every byte value, then c3")
        << arrivals({"s", noise, "c3"}) << quint16(bit(RoomId::sala) | bit(RoomId::cuarto3));
}

void TestFirmware::commands()
{
    QFETCH(Steps, steps);
    QFETCH(quint16, lit);
    BoardSim board(firmware("lumhouse"));
    QVERIFY2(board.isValid(), qPrintable(board.errorString()));
    QVERIFY2(runSteps(board, steps), qPrintable(board.errorString()));
    QCOMPARE(hex(board.litRooms()), hex(lit));
    QCOMPARE(hex(board.darkRooms()), hex(AllRooms & ~lit));
}

void TestFirmware::powerOn_data()
{
    QTest::addColumn<QString>("elf");
    QTest::addColumn<bool>("activeLow");
    QTest::newRow("active high") << firmware("lumhouse") << false;
    QTest::newRow("active low") << firmware("lumhouse_active_low") << true;
    QTest::newRow("keeping lights, fresh EEPROM") << firmware("lumhouse_keep_lights") << false;
}

void TestFirmware::powerOn()
{
    QFETCH(QString, elf);
    QFETCH(bool, activeLow);
    BoardSim board(elf, activeLow);
    QVERIFY2(board.isValid(), qPrintable(board.errorString()));
    // Every room pin is an output at its dark level from the first
    // milliseconds on, and no pin ever showed a lit room.
    QVERIFY(board.runFor(BoardSim::cyclesForMicroseconds(1000)));
    QCOMPARE(hex(board.darkRooms()), hex(AllRooms));
    const uint64_t settledAt = board.cycle();
    QVERIFY(board.runFor(BoardSim::cyclesForMicroseconds(500000)));
    QCOMPARE(hex(board.darkRooms()), hex(AllRooms));
    QVERIFY(board.lastPinChange() < settledAt);
    // The watchdog runs, set to reset the board (WDE).
    QVERIFY(board.watchdogControl() & 0x08);
}

void TestFirmware::staysLitWhileIdle()
{
    // Ten seconds with nothing on the line: the watchdog (250 ms) is fed
    // while the board sleeps, or it would reset the board and darken it.
    BoardSim board(firmware("lumhouse"));
    QVERIFY(runSteps(board, arrivals({"c1", "s"})));
    const uint64_t litAt = board.cycle();
    QVERIFY(board.runFor(10 * BoardSim::Frequency));
    QCOMPARE(hex(board.litRooms()), hex(bit(RoomId::cuarto1) | bit(RoomId::sala)));
    QVERIFY(board.lastPinChange() < litAt);
}

void TestFirmware::activeLowDrivesLow()
{
    BoardSim board(firmware("lumhouse_active_low"), true);
    QVERIFY2(board.isValid(), qPrintable(board.errorString()));
    QVERIFY(runSteps(board, arrivals({"c1", "j"})));
    QCOMPARE(hex(board.litRooms()), hex(bit(RoomId::cuarto1) | bit(RoomId::jardin)));
    QVERIFY(runSteps(board, arrivals({"apagar"})));
    QCOMPARE(hex(board.darkRooms()), hex(AllRooms));
}

void TestFirmware::keepsLightsAcrossPowerCuts()
{
    QByteArray kept;
    {
        BoardSim board(firmware("lumhouse_keep_lights"));
        QVERIFY2(board.isValid(), qPrintable(board.errorString()));
        // An EEPROM write takes 3.4 ms per byte: the silences give it time.
        QVERIFY(runSteps(board, arrivals({"c1", "s", "g", "ag"})));
        kept = board.eeprom();
        QVERIFY(kept != QByteArray(BoardSim::EepromBytes, '\xff'));
    }
    const quint16 expected = bit(RoomId::cuarto1) | bit(RoomId::sala);
    {
        BoardSim board(firmware("lumhouse_keep_lights"));
        board.setEeprom(kept);
        QVERIFY(board.runFor(BoardSim::cyclesForMicroseconds(1000)));
        QCOMPARE(hex(board.litRooms()), hex(expected));
        QVERIFY(runSteps(board, arrivals({"apagar"})));
        kept = board.eeprom();
    }
    {
        BoardSim board(firmware("lumhouse_keep_lights"));
        board.setEeprom(kept);
        QVERIFY(board.runFor(BoardSim::cyclesForMicroseconds(1000)));
        QCOMPARE(hex(board.darkRooms()), hex(AllRooms));
    }
    {
        // The plain build keeps nothing, whatever the EEPROM holds.
        BoardSim board(firmware("lumhouse"));
        QByteArray lit(BoardSim::EepromBytes, '\xff');
        lit[0] = char(expected & 0xff);
        lit[1] = char(expected >> 8);
        lit[2] = char(~expected & 0xff);
        lit[3] = char((~expected >> 8) & 0xff);
        board.setEeprom(lit);
        QVERIFY(board.runFor(BoardSim::cyclesForMicroseconds(1000)));
        QCOMPARE(hex(board.darkRooms()), hex(AllRooms));
    }
}

void TestFirmware::writesEepromOnlyOnChange_data()
{
    QTest::addColumn<Steps>("before");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("writes");
    QTest::newRow("c1 on a dark board") << Steps{} << QByteArray("c1") << true;
    QTest::newRow("c1 again") << arrivals({"c1"}) << QByteArray("c1") << false;
    QTest::newRow("ac1 on a lit c1") << arrivals({"c1"}) << QByteArray("ac1") << true;
    QTest::newRow("ac1 on a dark c1") << arrivals({"s"}) << QByteArray("ac1") << false;
    QTest::newRow("apagar when lit") << arrivals({"s"}) << QByteArray("apagar") << true;
    QTest::newRow("apagar when dark") << Steps{} << QByteArray("apagar") << false;
    QTest::newRow("unrecognised") << arrivals({"s"}) << QByteArray("C1") << false;
}

void TestFirmware::writesEepromOnlyOnChange()
{
    // Writing strobes EEPE once per byte; eeprom_update_word skips the
    // bytes that are already right, so a change writes 2 to 4 bytes.
    QFETCH(Steps, before);
    QFETCH(QByteArray, text);
    QFETCH(bool, writes);
    BoardSim board(firmware("lumhouse_keep_lights"));
    QVERIFY2(board.isValid(), qPrintable(board.errorString()));
    QVERIFY(runSteps(board, before));
    const QByteArray stored = board.eeprom();
    const int writtenBefore = board.eepromWrites();
    QVERIFY(runSteps(board, arrivals({text})));
    const int written = board.eepromWrites() - writtenBefore;
    if (writes) {
        QVERIFY2(written >= 2 && written <= 4, qPrintable(QString::number(written)));
        QVERIFY(board.eeprom() != stored);
    } else {
        QCOMPARE(written, 0);
        QCOMPARE(board.eeprom(), stored);
    }
}

QTEST_GUILESS_MAIN(TestFirmware)
#include "tst_firmware.moc"

#include "shared/core/rooms.h"

#include <QTest>

Q_DECLARE_METATYPE(LightCommand)

class TestRooms : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void everyCodeNamesItsOwnRoom();
    void applyLightCommand_data();
    void applyLightCommand();
};

// Writes down what was done to it.
class LightsLog : public RoomLights
{
public:
    void lightRoom(RoomId room) override
    {
        calls << "light " + roomEntry(room).planCaption.toString();
    }
    void darkenRoom(RoomId room) override
    {
        calls << "darken " + roomEntry(room).planCaption.toString();
    }
    void darkenAll() override { calls << "darken all"; }
    QStringList calls;
};

static LightCommand on(RoomId room)
{
    return {CommandKind::RoomOn, room};
}
static LightCommand off(RoomId room)
{
    return {CommandKind::RoomOff, room};
}
static const LightCommand unrecognized{CommandKind::Unrecognized};

void TestRooms::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<LightCommand>("expected");

    QTest::newRow("ba") << "ba" << on(RoomId::bano);
    QTest::newRow("aba") << "aba" << off(RoomId::bano);
    QTest::newRow("apagar") << "apagar" << LightCommand{CommandKind::AllOff};
    QTest::newRow("p is the patio") << "p" << on(RoomId::patio);
    QTest::newRow("pa is the corridor") << "pa" << on(RoomId::pasillo);
    QTest::newRow("ap darkens the patio") << "ap" << off(RoomId::patio);
    QTest::newRow("apa darkens the corridor") << "apa" << off(RoomId::pasillo);
    QTest::newRow("s") << "s" << on(RoomId::sala);
    QTest::newRow("ac3") << "ac3" << off(RoomId::cuarto3);

    QTest::newRow("capital C") << "C1" << unrecognized;
    QTest::newRow("capital B") << "Ba" << unrecognized;
    QTest::newRow("APAGAR") << "APAGAR" << unrecognized;
    QTest::newRow("blank before") << " c1" << unrecognized;
    QTest::newRow("blank after") << "c1 " << unrecognized;
    QTest::newRow("CR LF after") << "c1\r\n" << unrecognized;
    QTest::newRow("LF after") << "c1\n" << unrecognized;
    QTest::newRow("run together") << "c1c2" << unrecognized;
    QTest::newRow("run together with blank") << "c1 c2" << unrecognized;
    QTest::newRow("a") << "a" << unrecognized;
    QTest::newRow("c") << "c" << unrecognized;
    QTest::newRow("empty") << "" << unrecognized;
    QTest::newRow("room name baño") << QString::fromUtf8("baño") << unrecognized;
    QTest::newRow("room name bano") << "bano" << unrecognized;
    QTest::newRow("NUL after") << QString::fromLatin1("ba\0", 3) << unrecognized;
}

void TestRooms::parse()
{
    QFETCH(QString, text);
    QFETCH(LightCommand, expected);
    const LightCommand got = ParseLightCommand(text);
    QCOMPARE(int(got.kind), int(expected.kind));
    QVERIFY(got == expected);
    // A command says itself in exactly the text it was read from.
    QCOMPARE(lightCommandText(got).toString(),
             got.kind == CommandKind::Unrecognized ? QString() : text);
    // A room's code, and only that, names a room.
    const std::optional<RoomId> room = roomOfCode(text);
    QCOMPARE(room.has_value(), expected.kind == CommandKind::RoomOn);
    if (room)
        QCOMPARE(int(*room), int(expected.room));
}

void TestRooms::everyCodeNamesItsOwnRoom()
{
    QSet<QString> texts{AllOffCode.toString()};
    for (const RoomEntry &row : RoomTable) {
        QVERIFY(ParseLightCommand(row.roomCode) == on(row.id));
        QVERIFY(ParseLightCommand(row.offCode) == off(row.id));
        QCOMPARE(row.offCode, QString(u'a' + row.roomCode.toString()));
        texts << row.roomCode.toString() << row.offCode.toString();
    }
    QCOMPARE(texts.size(), 21);
    // As the messages that list the codes say them.
    QCOMPARE(roomCodeList(), QStringLiteral("ba, co, c1, c2, c3, g, j, pa, p, s"));
    for (int i = 0; i < RoomCount; ++i)
        QCOMPARE(int(RoomTable[i].id), i);
}

void TestRooms::applyLightCommand_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("calls");
    QTest::newRow("room code") << "c1" << QStringList{"light Cuarto1"};
    QTest::newRow("off code") << "ap" << QStringList{"darken Patio"};
    QTest::newRow("all off") << "apagar" << QStringList{"darken all"};
    QTest::newRow("no command") << "C1" << QStringList{};
}

void TestRooms::applyLightCommand()
{
    QFETCH(QString, text);
    QFETCH(QStringList, calls);
    LightsLog lights;
    ::applyLightCommand(ParseLightCommand(text), lights);
    QCOMPARE(lights.calls, calls);
}

QTEST_GUILESS_MAIN(TestRooms)
#include "tst_rooms.moc"

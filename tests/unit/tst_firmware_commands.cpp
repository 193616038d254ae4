// The board's firmware recognises the light commands exactly as the
// project's room table and ParseLightCommand do: its own small table (it
// runs with no Qt) is compiled here and compared with them.
#include "firmware/light_commands.h"
#include "shared/core/rooms.h"

#include <QTest>

namespace {

// What the project's parser says, in the firmware's terms.
lum::LightCommand expected(const QByteArray &text)
{
    const LightCommand command = ParseLightCommand(QLatin1StringView(text));
    switch (command.kind) {
    case CommandKind::RoomOn:
        return {lum::CommandKind::RoomOn, uint8_t(command.room)};
    case CommandKind::RoomOff:
        return {lum::CommandKind::RoomOff, uint8_t(command.room)};
    case CommandKind::AllOff:
        return {lum::CommandKind::AllOff, 0};
    case CommandKind::Unrecognized:
        break;
    }
    return {lum::CommandKind::Unrecognized, 0};
}

lum::LightCommand onBoard(const QByteArray &text)
{
    return lum::parseLightCommand(reinterpret_cast<const uint8_t *>(text.constData()),
                                  uint8_t(text.size()));
}

QString describe(const lum::LightCommand &command)
{
    const bool hasRoom
        = command.kind == lum::CommandKind::RoomOn || command.kind == lum::CommandKind::RoomOff;
    return QStringLiteral("%1/%2").arg(int(command.kind)).arg(hasRoom ? int(command.room) : -1);
}

} // namespace

class TestFirmwareCommands : public QObject
{
    Q_OBJECT

private slots:
    void tablesAgree();
    void everyCommandAndItsNeighbours();
    void everyShortText();
};

void TestFirmwareCommands::tablesAgree()
{
    QCOMPARE(int(lum::RoomCount), RoomCount);
    QCOMPARE(int(lum::LongestCommand), LongestCommand);
    QCOMPARE(QLatin1StringView(lum::AllOffCode), AllOffCode);
    for (const RoomEntry &row : RoomTable) {
        const int room = int(row.id);
        QCOMPARE(QLatin1StringView(lum::RoomCodes[room]), row.roomCode);
        QCOMPARE(QLatin1StringView("a") + QLatin1StringView(lum::RoomCodes[room]), row.offCode);
    }
}

void TestFirmwareCommands::everyCommandAndItsNeighbours()
{
    QList<QByteArray> commands{AllOffCode.toLatin1()};
    for (const RoomEntry &row : RoomTable)
        commands << row.roomCode.toLatin1() << row.offCode.toLatin1();
    int recognised = 0;
    for (const QByteArray &command : commands) {
        const QList<QByteArray> texts{command,
                                      command.toUpper(),
                                      ' ' + command,
                                      command + ' ',
                                      command + "\r\n",
                                      command + command,
                                      command.chopped(1),
                                      command.mid(1),
                                      command + QByteArray(1, '\0')};
        for (const QByteArray &text : texts) {
            QCOMPARE(describe(onBoard(text)), describe(expected(text)));
            recognised += onBoard(text).kind != lum::CommandKind::Unrecognized;
        }
    }
    QVERIFY(recognised >= 21);
}

void TestFirmwareCommands::everyShortText()
{
    // Every text of up to three characters from the commands' own letters
    // and a few others, then every text of one or two bytes.
    static const char letterBytes[] = "abcdegjlnoprs123 AC\r\n\x00\xf1";
    const QByteArray letters(letterBytes, sizeof letterBytes - 1);
    QList<QByteArray> texts{QByteArray()};
    for (int length = 1; length <= 3; ++length) {
        QList<QByteArray> longer;
        for (const QByteArray &text : std::as_const(texts))
            if (text.size() == length - 1)
                for (char letter : letters)
                    longer.append(text + letter);
        texts += longer;
    }
    for (int first = 0; first < 256; ++first)
        for (int second = -1; second < 256; ++second) {
            QByteArray text(1, char(first));
            if (second >= 0)
                text += char(second);
            texts.append(text);
        }
    for (const QByteArray &text : std::as_const(texts))
        if (describe(onBoard(text)) != describe(expected(text)))
            QFAIL(qPrintable(QStringLiteral("%1: firmware %2, project %3")
                                 .arg(QString::fromLatin1(text.toPercentEncoding()),
                                      describe(onBoard(text)), describe(expected(text)))));
}

QTEST_GUILESS_MAIN(TestFirmwareCommands)
#include "tst_firmware_commands.moc"

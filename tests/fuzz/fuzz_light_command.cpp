// A light command as it arrives: bytes off the client link or the serial
// line, or text from another way in. The byte path and the QString path
// must agree; whatever is recognised is exactly one of the table's codes;
// and a run of commands leaves the rooms as the commands say, each change
// announced once, in order.
#include "station/core/rooms_state.h"
#include "tests/fuzz/fuzz_check.h"

#include <QList>
#include <QPair>

#include <array>

namespace {

void checkOne(const char *bytes, qsizetype size)
{
    const LightCommand fromWire = ParseLightCommand(QLatin1StringView(bytes, size));
    const QString latin1 = QString::fromLatin1(bytes, size);
    LUM_FUZZ_CHECK(ParseLightCommand(QStringView(latin1)) == fromWire);
    // Text that came as UTF-8 (a web page, MQTT): every code is ASCII, so
    // the verdict is the same.
    const QString utf8 = QString::fromUtf8(bytes, size);
    LUM_FUZZ_CHECK(ParseLightCommand(QStringView(utf8)) == fromWire);
    if (fromWire.kind != CommandKind::Unrecognized) {
        LUM_FUZZ_CHECK(size <= LongestCommand);
        LUM_FUZZ_CHECK(latin1 == lightCommandText(fromWire));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    startQt(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *bytes = reinterpret_cast<const char *>(data);
    checkOne(bytes, qsizetype(size));

    // The input as a run of texts, one per line, applied to the rooms.
    RoomsState rooms;
    QList<QPair<RoomId, bool>> announced;
    QObject::connect(&rooms, &RoomsState::roomChanged, &rooms, [&announced](RoomId room, bool lit) {
        announced.append({room, lit});
    });
    std::array<bool, RoomCount> lit{};
    qsizetype start = 0;
    int count = 0;
    while (start <= qsizetype(size)) {
        qsizetype end = start;
        while (end < qsizetype(size) && bytes[end] != '\n')
            ++end;
        checkOne(bytes + start, end - start);
        const LightCommand command
            = ParseLightCommand(QLatin1StringView(bytes + start, end - start));

        QList<QPair<RoomId, bool>> expected;
        const auto set = [&](RoomId room, bool on) {
            bool &now = lit[static_cast<int>(room)];
            if (now != on)
                expected.append({room, on});
            now = on;
        };
        // Every other "apagar" goes the panel's way, kitchen first.
        const RoomOrder &order = count % 2 ? EntryAllOffOrder : AllOffOrder;
        announced.clear();
        switch (command.kind) {
        case CommandKind::RoomOn:
            set(command.room, true);
            applyLightCommand(command, rooms);
            break;
        case CommandKind::RoomOff:
            set(command.room, false);
            applyLightCommand(command, rooms);
            break;
        case CommandKind::AllOff:
            for (RoomId room : order)
                set(room, false);
            rooms.darkenAllIn(order);
            break;
        case CommandKind::Unrecognized:
            applyLightCommand(command, rooms);
            break;
        }
        LUM_FUZZ_CHECK(announced == expected);
        QList<RoomId> litRooms;
        for (const RoomEntry &row : RoomTable) {
            LUM_FUZZ_CHECK(rooms.isLit(row.id) == lit[static_cast<int>(row.id)]);
            if (lit[static_cast<int>(row.id)])
                litRooms << row.id;
        }
        LUM_FUZZ_CHECK(rooms.litRooms() == litRooms);
        ++count;
        start = end + 1;
    }
    return 0;
}

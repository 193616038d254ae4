// Writes changes into a house's store through HouseStore, for the tests
// that start the real station on a known history:
//     store_fill PATH < changes
// one change a line: "TIME ROOM LIT SOURCE...", TIME as --since reads it
// (2026-03-29T08:00), ROOM a room's code or "gap", LIT 1 or 0.
#include "station/store/house_history.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "uso: store_fill RUTA < cambios\n");
        return 2;
    }
    HouseStore store(QString::fromLocal8Bit(argv[1]));
    if (store.open() != HouseStore::Opened::Recording) {
        std::fprintf(stderr, "%s\n", qPrintable(store.message()));
        return 1;
    }
    QTextStream input(stdin);
    QString line;
    while (input.readLineInto(&line)) {
        const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.isEmpty())
            continue;
        const std::optional<qint64> time = readHistoryTime(words.value(0));
        const LightCommand room = ParseLightCommand(QStringView(words.value(1)));
        const bool gap = words.value(1) == GapSource;
        if (words.size() < 4 || !time || (!gap && room.kind != CommandKind::RoomOn)) {
            std::fprintf(stderr, "línea no válida: %s\n", qPrintable(line));
            return 2;
        }
        store.record({*time, room.room, words.at(2) == QLatin1String("1"),
                      gap ? GapSource.toString() : words.mid(3).join(QLatin1Char(' '))});
    }
    return 0; // the store writes its queue as it goes
}

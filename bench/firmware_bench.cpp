// The house's board firmware in simavr: how long from the end of a
// command's last byte on the line to its pin changing, in simulated
// microseconds, and how many CPU cycles the board spends awake per message.
//   firmware_bench ELF [--rounds N]
#include "shared/core/rooms.h"
#include "tests/support/board_sim.h"

#include <QCoreApplication>
#include <QList>

#include <algorithm>
#include <cstdio>

namespace {

struct Series
{
    QList<double> values;
    void add(double value) { values.append(value); }
    double at(double fraction) const
    {
        QList<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        return sorted.isEmpty()
            ? 0
            : sorted[qMin(sorted.size() - 1, qsizetype(fraction * sorted.size()))];
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 2) {
        std::fprintf(stderr, "uso: firmware_bench ELF [--rounds N]\n");
        return 2;
    }
    int rounds = 20;
    const qsizetype roundsAt = arguments.indexOf(QStringLiteral("--rounds"));
    if (roundsAt > 0 && roundsAt + 1 < arguments.size())
        rounds = qMax(1, arguments[roundsAt + 1].toInt());

    BoardSim board(arguments[1]);
    if (!board.isValid()) {
        std::fprintf(stderr, "%s\n", qPrintable(board.errorString()));
        return 1;
    }
    const uint64_t settle = BoardSim::cyclesForMicroseconds(10000);
    board.runFor(settle);

    // What the board spends awake with nothing on the line (the 16 ms
    // watchdog wake-ups), per cycle of simulated time.
    const uint64_t idleFrom = board.cycle();
    const uint64_t idleAwake = board.awakeCycles();
    board.runFor(BoardSim::Frequency);
    const double idleShare
        = double(board.awakeCycles() - idleAwake) / double(board.cycle() - idleFrom);

    Series latency;
    Series cycles;
    Series cyclesShort; // one- to three-letter commands
    Series cyclesApagar;
    const auto measure = [&](const QByteArray &command) {
        const uint64_t from = board.cycle();
        const uint64_t awake = board.awakeCycles();
        board.send(command);
        const uint64_t end = board.lastByteEnd();
        board.runFor(settle);
        if (board.lastPinChange() > end)
            latency.add(BoardSim::microsecondsForCycles(board.lastPinChange() - end));
        const double own
            = double(board.awakeCycles() - awake) - idleShare * double(board.cycle() - from);
        cycles.add(own);
        (command == "apagar" ? cyclesApagar : cyclesShort).add(own);
    };
    for (int round = 0; round < rounds; ++round) {
        for (const RoomEntry &row : RoomTable) {
            measure(row.roomCode.toLatin1());
            measure(row.offCode.toLatin1());
        }
        measure(RoomTable[0].roomCode.toLatin1());
        measure(AllOffCode.toLatin1());
    }

    std::printf("Board firmware in simavr (ATmega328P, 16 MHz), %d rounds of the 21 commands\n",
                rounds);
    std::printf(
        "  end of last byte -> pin change: median %.1f us, min %.1f, max %.1f (%lld samples)\n",
        latency.at(0.5), latency.at(0), latency.at(1.0), qlonglong(latency.values.size()));
    std::printf(
        "  cycles awake per message: median %.0f (1-3 letters %.0f, \"apagar\" %.0f), max %.0f\n",
        cycles.at(0.5), cyclesShort.at(0.5), cyclesApagar.at(0.5), cycles.at(1.0));
    std::printf("  idle: %.3f%% of cycles awake (watchdog wake-ups every 16.4 ms)\n",
                idleShare * 100);
    return latency.values.isEmpty() ? 1 : 0;
}

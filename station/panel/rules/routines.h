// The users' light routines: three steps each, one per tick of the routine's
// timer, all five sharing one step counter.
#pragma once

#include "shared/core/rooms.h"
#include "station/core/users.h"

#include <QStringView>
#include <QtGlobal>

#include <array>

class RoomsState;

inline constexpr int RoutineTickMilliseconds = 500;
// The tick that finds the counter here stops its timer.
inline constexpr qint16 RoutineStopStep = 3;
// The counter never goes past this.
inline constexpr qint16 RoutineStepLimit = 32767;

struct RoomSetting
{
    RoomId room;
    bool lit;
};

// The settings of one step, made in this order.
struct RoutineStep
{
    const RoomSetting *first;
    int count;

    constexpr const RoomSetting *begin() const { return first; }
    constexpr const RoomSetting *end() const { return first + count; }
};

struct Routine
{
    RoutineId id;
    QStringView timerName;
    std::array<RoutineStep, RoutineStopStep> steps;
};

const Routine &routine(RoutineId id);

enum class RoutineTimer { KeepsRunning, Stops };

// One tick of a routine's timer. Steps 0 to 2 make their settings on the
// rooms, step 3 stops the timer, any other step does nothing; then the
// counter goes up by one, staying at RoutineStepLimit once there.
RoutineTimer routineTick(RoutineId id, qint16 &routineStep, RoomsState &rooms);

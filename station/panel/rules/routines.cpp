#include "station/panel/rules/routines.h"

#include "station/core/rooms_state.h"

namespace {

constexpr RoomSetting on(RoomId room)
{
    return {room, true};
}

constexpr RoomSetting off(RoomId room)
{
    return {room, false};
}

template <int N> constexpr RoutineStep step(const RoomSetting (&settings)[N])
{
    return {settings, N};
}

using R = RoomId;

// Step 0 of every routine sets all ten rooms, so what a routine shows never
// depends on what was lit before it.
constexpr RoomSetting tobiel0[]
    = {off(R::patio),  off(R::cuarto2), off(R::cuarto3), off(R::bano), off(R::pasillo),
       off(R::jardin), off(R::garage),  off(R::cocina),  on(R::sala),  on(R::cuarto1)};
constexpr RoomSetting tobiel1[] = {off(R::cuarto1), on(R::cuarto2)};
constexpr RoomSetting tobiel2[] = {on(R::cuarto3), on(R::bano), on(R::pasillo)};

constexpr RoomSetting vesko0[]
    = {off(R::sala), off(R::patio),   off(R::cuarto1), on(R::cuarto2), off(R::cuarto3),
       on(R::bano),  off(R::pasillo), on(R::jardin),   on(R::garage),  off(R::cocina)};
constexpr RoomSetting vesko1[]
    = {on(R::sala), on(R::patio), on(R::cuarto1), off(R::bano), off(R::jardin)};
constexpr RoomSetting vesko2[]
    = {off(R::jardin), off(R::garage), on(R::sala), off(R::cuarto2), on(R::cuarto3)};

constexpr RoomSetting osvan0[]
    = {on(R::sala), on(R::patio),   on(R::cuarto1), off(R::cuarto2), off(R::cuarto3),
       on(R::bano), on(R::pasillo), off(R::jardin), on(R::garage),   off(R::cocina)};
constexpr RoomSetting osvan1[]
    = {off(R::sala), off(R::patio), off(R::cuarto1), on(R::bano), on(R::jardin)};
constexpr RoomSetting osvan2[]
    = {off(R::jardin), off(R::garage), off(R::sala), off(R::cuarto2), on(R::cuarto3)};

// Step 1 lights cuarto1 and, last, darkens it again.
constexpr RoomSetting dalumir0[]
    = {off(R::sala), off(R::patio),  off(R::cuarto1), on(R::cuarto2), off(R::cuarto3),
       on(R::bano),  on(R::pasillo), off(R::jardin),  on(R::garage),  off(R::cocina)};
constexpr RoomSetting dalumir1[] = {on(R::sala),   on(R::patio),   on(R::cuarto1), off(R::bano),
                                    on(R::jardin), off(R::cocina), off(R::cuarto1)};
constexpr RoomSetting dalumir2[] = {off(R::jardin), off(R::garage),  off(R::sala),
                                    on(R::cuarto2), off(R::cuarto3), off(R::cuarto1)};

constexpr RoomSetting rinka0[]
    = {off(R::sala), off(R::patio),  off(R::cuarto1), on(R::cuarto2), off(R::cuarto3),
       off(R::bano), on(R::pasillo), on(R::jardin),   on(R::garage),  on(R::cocina)};
constexpr RoomSetting rinka1[] = {on(R::sala),   on(R::patio),   on(R::cuarto1), off(R::bano),
                                  on(R::jardin), off(R::cocina), on(R::cuarto3)};
constexpr RoomSetting rinka2[] = {off(R::jardin),  off(R::garage),  off(R::sala), on(R::cuarto2),
                                  off(R::cuarto3), off(R::cuarto1), on(R::cocina)};

// In RoutineId order.
constexpr std::array<Routine, RoutineCount> RoutineTable{{
    {RoutineId::tobiel, u"tmrtobiel", {step(tobiel0), step(tobiel1), step(tobiel2)}},
    {RoutineId::vesko, u"tmrvesko", {step(vesko0), step(vesko1), step(vesko2)}},
    {RoutineId::dalumir, u"tmrdalumir", {step(dalumir0), step(dalumir1), step(dalumir2)}},
    {RoutineId::osvan, u"tmrosvan", {step(osvan0), step(osvan1), step(osvan2)}},
    {RoutineId::rinka, u"tmrrinka", {step(rinka0), step(rinka1), step(rinka2)}},
}};

} // namespace

const Routine &routine(RoutineId id)
{
    return RoutineTable[static_cast<int>(id)];
}

RoutineTimer routineTick(RoutineId id, qint16 &routineStep, RoomsState &rooms)
{
    RoutineTimer timer = RoutineTimer::KeepsRunning;
    if (routineStep >= 0 && routineStep < RoutineStopStep) {
        for (const RoomSetting &setting : routine(id).steps[routineStep])
            rooms.setLit(setting.room, setting.lit);
    } else if (routineStep == RoutineStopStep) {
        timer = RoutineTimer::Stops;
    }
    // A timer left running for hours reaches the limit and stays there: the
    // counter never wraps round to replay a routine.
    if (routineStep < RoutineStepLimit)
        ++routineStep;
    return timer;
}

// Which pin drives which room. Plain C++ with no AVR header: the simulator
// tests read the same map. On an Arduino Uno or Nano these are the digital
// pins D2 to D11 (docs/firmware.md has the table and the wiring).
#pragma once

#include <stdint.h>

namespace lum {

enum class Port : uint8_t { B, C, D };

struct OutputPin
{
    Port port;
    uint8_t bit;
};

// In the order of the room table: bano, cocina, cuarto1, cuarto2, cuarto3,
// garage, jardin, pasillo, patio, sala. PD0 and PD1 are the serial line.
constexpr OutputPin RoomPins[10] = {
    {Port::D, 2}, {Port::D, 3}, {Port::D, 4}, {Port::D, 5}, {Port::D, 6},
    {Port::D, 7}, {Port::B, 0}, {Port::B, 1}, {Port::B, 2}, {Port::B, 3},
};

} // namespace lum

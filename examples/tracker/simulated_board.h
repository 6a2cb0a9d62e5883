// SPDX-License-Identifier: MIT
#pragma once

// A board in a simulated flight, the same on the host and in the emulator:
// a clock that only moves forward, a GPS fix at each whole second, and a
// transmitter that is busy for a frame's airtime. Where the flight comes from
// and where the frames go are the hooks below, which each simulated board
// defines (host_board.cpp, emulated_board.cpp).

#include <cstdint>

#include "board.h"

namespace Simulation {

// The flight at one second.
struct TSample {
    std::int32_t i32Present;  // 0: the flight is over
    std::int32_t i32Position;
    std::int32_t i32LatitudeE4;
    std::int32_t i32LongitudeE4;
    std::int32_t i32AltitudeM;
    std::int32_t i32SpeedKmh;
    std::int32_t i32Satellites;
    std::int32_t i32TemperatureC;
    std::int32_t i32VoltageMv;
};

// Unix seconds the board is switched on at.
std::uint32_t StartSecond();
// The flight's state at a second: the latest sample at or before it.
void Sample(std::uint32_t u32Second, TSample& oSample);
// A frame went out at oAt.
void Sent(const char* pcFrame, Board::TGpsTime oAt);
void Saturated(std::uint64_t u64Fields);

}  // namespace Simulation

// SPDX-License-Identifier: MIT
#pragma once

// What the tracker needs of its board, and no more: a GPS that gives fixes
// with the time, the sensors, and a transmitter that sends one frame at a
// given time. A real board implements these over its GPS module, ADC and
// radio; simulated_board.h implements them for the host and the emulator.

#include <cstdint>

#include <tolvek/Schedule.h>

namespace Board {

using Protocol::Tolvek::TGpsTime;

struct TFix {
    TGpsTime oTime;            // GPS time of the fix
    bool bPosition;            // false: the time alone, no position yet
    std::int32_t i32LatitudeE4;   // degrees x 10^4
    std::int32_t i32LongitudeE4;  // degrees x 10^4
    std::int32_t i32AltitudeM;
    std::int32_t i32SpeedKmh;
    std::uint8_t u8Satellites;
};

struct TSensors {
    std::int32_t i32TemperatureC;
    std::int32_t i32VoltageMv;
};

// Waits for the GPS's next fix. False when the board is shutting down.
bool ReadFix(TFix& oFix);

TSensors ReadSensors();

// Waits until oAt, sends the frame (13 characters) and returns once it is sent.
void Transmit(const char* pcFrame, TGpsTime oAt);

// The fields of a record that went to an end of their range (bit i for field i).
void NoteSaturated(std::uint64_t u64Fields);

}  // namespace Board

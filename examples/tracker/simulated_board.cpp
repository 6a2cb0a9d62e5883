// SPDX-License-Identifier: MIT
// The board functions over the simulation's hooks (simulated_board.h).

#include "simulated_board.h"

#ifndef TRACKER_AIRTIME_MS
// A WSPR transmission: 162 symbols of 8192 / 12000 s.
#define TRACKER_AIRTIME_MS 110592u
#endif

namespace {

bool g_bStarted = false;
Board::TGpsTime g_oNow{};
Simulation::TSample g_oSample{};

void Advance(std::uint32_t u32Millis) {
    u32Millis += g_oNow.u16Millis;
    while (u32Millis >= 1000u) {  // no division: the core has no divide instruction
        u32Millis -= 1000u;
        ++g_oNow.u32Seconds;
    }
    g_oNow.u16Millis = static_cast<std::uint16_t>(u32Millis);
}

}  // namespace

bool Board::ReadFix(TFix& oFix) {
    if (!g_bStarted) {
        g_oNow = {Simulation::StartSecond(), 0};
        g_bStarted = true;
    }
    // The GPS reports at whole seconds.
    if (g_oNow.u16Millis != 0) {
        Advance(1000u - g_oNow.u16Millis);
    }
    Simulation::Sample(g_oNow.u32Seconds, g_oSample);
    if (g_oSample.i32Present == 0) {
        return false;
    }
    oFix.oTime = g_oNow;
    oFix.bPosition = g_oSample.i32Position != 0;
    oFix.i32LatitudeE4 = g_oSample.i32LatitudeE4;
    oFix.i32LongitudeE4 = g_oSample.i32LongitudeE4;
    oFix.i32AltitudeM = g_oSample.i32AltitudeM;
    oFix.i32SpeedKmh = g_oSample.i32SpeedKmh;
    oFix.u8Satellites = static_cast<std::uint8_t>(g_oSample.i32Satellites);
    return true;
}

Board::TSensors Board::ReadSensors() { return {g_oSample.i32TemperatureC, g_oSample.i32VoltageMv}; }

void Board::Transmit(const char* pcFrame, TGpsTime oAt) {
    // A frame asked for a moment already past goes out at once, late: the
    // transmit log shows it, and the ground station will not place it.
    if (g_oNow < oAt) {
        g_oNow = oAt;
    }
    Simulation::Sent(pcFrame, g_oNow);
    Advance(TRACKER_AIRTIME_MS);
}

void Board::NoteSaturated(std::uint64_t u64Fields) { Simulation::Saturated(u64Fields); }

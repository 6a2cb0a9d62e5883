// SPDX-License-Identifier: MIT
// The tracker on a Cortex-M0+ in an instruction-set emulator: the flight
// comes from, and the frames go to, a simulated peripheral whose registers
// the emulator answers (baremetal/emulate_tracker.py). A command written to
// the first register is carried out before the next instruction runs.

#include <cstdint>

#include "simulated_board.h"
#include "tracker.h"

namespace {

enum TCommand : std::uint32_t { StartCommand = 1, SampleCommand, SentCommand, SaturatedCommand, DoneCommand };

struct TPeripheral {
    std::uint32_t u32Command;
    std::uint32_t au32Argument[3];
    char acFrame[16];
    Simulation::TSample oSample;
};

volatile TPeripheral& Peripheral() { return *reinterpret_cast<volatile TPeripheral*>(0x40000000u); }

}  // namespace

std::uint32_t Simulation::StartSecond() {
    Peripheral().u32Command = StartCommand;
    return Peripheral().au32Argument[0];
}

void Simulation::Sample(std::uint32_t u32Second, TSample& oSample) {
    volatile TPeripheral& oPeripheral = Peripheral();
    oPeripheral.au32Argument[0] = u32Second;
    oPeripheral.u32Command = SampleCommand;
    oSample.i32Present = oPeripheral.oSample.i32Present;
    oSample.i32Position = oPeripheral.oSample.i32Position;
    oSample.i32LatitudeE4 = oPeripheral.oSample.i32LatitudeE4;
    oSample.i32LongitudeE4 = oPeripheral.oSample.i32LongitudeE4;
    oSample.i32AltitudeM = oPeripheral.oSample.i32AltitudeM;
    oSample.i32SpeedKmh = oPeripheral.oSample.i32SpeedKmh;
    oSample.i32Satellites = oPeripheral.oSample.i32Satellites;
    oSample.i32TemperatureC = oPeripheral.oSample.i32TemperatureC;
    oSample.i32VoltageMv = oPeripheral.oSample.i32VoltageMv;
}

void Simulation::Sent(const char* pcFrame, Board::TGpsTime oAt) {
    volatile TPeripheral& oPeripheral = Peripheral();
    for (unsigned i = 0; i < 13; ++i) {
        oPeripheral.acFrame[i] = pcFrame[i];
    }
    oPeripheral.au32Argument[0] = oAt.u32Seconds;
    oPeripheral.au32Argument[1] = oAt.u16Millis;
    oPeripheral.u32Command = SentCommand;
}

void Simulation::Saturated(std::uint64_t u64Fields) {
    Peripheral().au32Argument[0] = static_cast<std::uint32_t>(u64Fields);
    Peripheral().au32Argument[1] = static_cast<std::uint32_t>(u64Fields >> 32);
    Peripheral().u32Command = SaturatedCommand;
}

extern "C" [[noreturn]] void _start() {
    RunTracker();
    Peripheral().u32Command = DoneCommand;
    for (;;) {
    }
}

// SPDX-License-Identifier: MIT
#pragma once

// What both firmware images share: input the compiler cannot foresee, an
// output it must produce, and an entry point without the C runtime's start-up.

#include <cstdint>

extern "C" {
volatile std::uint8_t g_au8Input[40];
volatile std::uint32_t g_u32InputBits = 312;
volatile char g_aacOutput[8][14];
}

// The program itself; called once after reset.
void Run();

extern "C" [[noreturn]] void _start() {
    Run();
    for (;;) {
    }
}

// SPDX-License-Identifier: MIT
// The baseline: the same input and output, with no encoding between them.

#include "harness.h"

void Run() {
    std::uint8_t au8Record[40];
    for (unsigned i = 0; i < sizeof(au8Record); ++i) {
        au8Record[i] = g_au8Input[i];
    }
    for (unsigned r = 0; r < 8; ++r) {
        for (unsigned c = 0; c < 14; ++c) {
            g_aacOutput[r][c] = static_cast<char>(au8Record[(r * 5 + c) % sizeof(au8Record)]);
        }
    }
}

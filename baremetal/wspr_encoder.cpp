// SPDX-License-Identifier: MIT
// A tracker's use of the library: encode a record into WSPR frames (or, with
// TOLVEK_BAREMETAL_FACTORY defined, into another format's frames).

#include <tolvek/Tolvek.h>

#include "harness.h"

#ifndef TOLVEK_BAREMETAL_FACTORY
#define TOLVEK_BAREMETAL_FACTORY CWsprPacketFactory
#endif
using CFactory = Protocol::Tolvek::TOLVEK_BAREMETAL_FACTORY;

// The factory's RAM: its rows and the encoder's pointer into them.
static_assert(sizeof(CFactory) == 8 * 14 + sizeof(void*));

void Run() {
    std::uint8_t au8Record[40];
    for (unsigned i = 0; i < sizeof(au8Record); ++i) {
        au8Record[i] = g_au8Input[i];
    }
    CFactory oFactory;
    const unsigned uFrames = oFactory.EncodeRaw(au8Record, g_u32InputBits);
    for (unsigned r = 0; r < uFrames; ++r) {
        const char* pcFrame = oFactory.GetPacket(r);
        for (unsigned c = 0; c < 14; ++c) {
            g_aacOutput[r][c] = pcFrame[c];
        }
    }
}

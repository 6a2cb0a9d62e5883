// SPDX-License-Identifier: MIT
// The WSPR frame codec on its own, for cycle counts: the codec as the build
// chooses it, and its digit path both as today's narrow form and as the
// grouped form it replaced, each behind a plain C entry point.

#include <tolvek/GroupedDigits.h>
#include <tolvek/NarrowDigits.h>
#include <tolvek/Tolvek.h>

#include "harness.h"

using Protocol::Tolvek::CWsprFormat;
using Protocol::Tolvek::TFrameCodec;

extern "C" {
// The value comes first so that it takes r0 and r1, the row r2, the
// sequence number r3.
[[gnu::noipa]] void WsprCodecFrame(std::uint64_t u64Value, char* pcRow, std::uint8_t u8SeqNr) {
    TFrameCodec<CWsprFormat>::WriteFrame(pcRow, u64Value, u8SeqNr);
}

[[gnu::noipa]] void WsprNarrowDigits(std::uint64_t u64Value, char* pcRow) {
    Protocol::Tolvek::Detail::TNarrowDigits<CWsprFormat>::Write(pcRow, u64Value);
}

[[gnu::noipa]] void WsprGroupedDigits(std::uint64_t u64Value, char* pcRow) {
    Protocol::Tolvek::Detail::TGroupedDigits<CWsprFormat>::Write(pcRow, u64Value);
}
}

void Run() {
    std::uint64_t u64Value = 0;
    for (unsigned i = 0; i < 5; ++i) {
        u64Value |= std::uint64_t{g_au8Input[i]} << (8 * i);
    }
    u64Value &= (std::uint64_t{1} << 39) - 1;
    char acRow[14] = {};
    WsprCodecFrame(u64Value, acRow, g_au8Input[5]);
    WsprNarrowDigits(u64Value, acRow);
    WsprGroupedDigits(u64Value, acRow);
    for (unsigned c = 0; c < 14; ++c) {
        g_aacOutput[0][c] = acRow[c];
    }
}

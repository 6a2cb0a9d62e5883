// SPDX-License-Identifier: MIT
// The WSPR frame codec on its own, for cycle counts: the codec as the build
// chooses it, and its digit path both as today's narrow form and as the
// grouped form it replaced, each behind a plain C entry point; and the
// encoder around the codec, to show what taking the bits costs. Each entry
// point is flattened, so that it measures its own code whatever the others
// share.

#include <tolvek/Tolvek.h>
#include <tolvek/detail/GroupedDigits.h>
#include <tolvek/detail/NarrowDigits.h>

#include "harness.h"

using Protocol::Tolvek::CWsprFormat;
using Protocol::Tolvek::TEncoder;
using Protocol::Tolvek::TFrameCodec;

extern "C" {
// The value comes first so that it takes r0 and r1, the row r2, the
// sequence number r3.
[[gnu::noipa, gnu::flatten]] void WsprCodecFrame(std::uint64_t u64Value, char* pcRow, std::uint8_t u8SeqNr) {
    TFrameCodec<CWsprFormat>::WriteFrame(pcRow, u64Value, u8SeqNr);
}

[[gnu::noipa, gnu::flatten]] void WsprNarrowDigits(std::uint64_t u64Value, char* pcRow) {
    Protocol::Tolvek::Detail::TNarrowDigits<CWsprFormat>::Write(pcRow, u64Value);
}

[[gnu::noipa, gnu::flatten]] unsigned WsprEncodeFrames(const std::uint8_t* pu8Raw, std::uint32_t u32Bits, char (*paacRows)[8][14]) {
    TEncoder<CWsprFormat, 8> oEncoder(*paacRows);
    return oEncoder.EncodeBigEndian(pu8Raw, u32Bits);
}

[[gnu::noipa, gnu::flatten]] void WsprGroupedDigits(std::uint64_t u64Value, char* pcRow) {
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
    static char aacRows[8][14];
    std::uint8_t au8Raw[40];
    for (unsigned i = 0; i < sizeof(au8Raw); ++i) {
        au8Raw[i] = g_au8Input[i];
    }
    WsprEncodeFrames(au8Raw, g_u32InputBits, &aacRows);
    acRow[13] = aacRows[7][0];
    for (unsigned c = 0; c < 14; ++c) {
        g_aacOutput[0][c] = acRow[c];
    }
}

// SPDX-License-Identifier: MIT
// The rest of the library for the same target: decoding, frame checks and
// WSPR message fields must build there too (compiled, not sized).

#include <tolvek/Tolvek.h>

#include <cstdint>

using namespace Protocol::Tolvek;

extern "C" {
volatile char g_acFrame[14] = "018SVH HK68 D";
volatile std::uint8_t g_au8Decoded[64];
volatile int g_iResult;
}

void Decode() {
    CJt9PacketFactory oJt9;
    CFt4PacketFactory oFt4;
    for (unsigned c = 0; c < 14; ++c) {
        oJt9.acPackets[0][c] = g_acFrame[c];
        oFt4.acPackets[0][c] = g_acFrame[c];
    }
    std::uint8_t au8Out[64] = {};
    g_iResult = static_cast<int>(oJt9.DecodeFrames(1, au8Out, sizeof(au8Out)) +
                                 oFt4.DecodeFrames(1, au8Out + 8, sizeof(au8Out) - 8));
    for (unsigned i = 0; i < sizeof(au8Out); ++i) {
        g_au8Decoded[i] = au8Out[i];
    }
    TWsprMessage oMessage{};
    char acFrame[14];
    if (GetWsprMessage(oJt9.acPackets[0], oMessage) &&
        MakeWsprFrame(oMessage, acFrame) == TWsprField::None) {
        g_iResult = CWsprFrameCheck::GetSeqNr(acFrame) + static_cast<int>(CFt4FrameCheck::Check(acFrame).eFault);
    }
}

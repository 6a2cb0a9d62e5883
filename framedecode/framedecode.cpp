// Each call builds its own factory on the stack: no state is shared, so calls
// may come from many threads at once.

#include "framedecode.h"

#include <tolvek/Tolvek.h>

#include <cstddef>
#include <cstdint>

namespace {

using Protocol::Tolvek::CFt4PacketFactory;
using Protocol::Tolvek::CWsprPacketFactory;

// Copies the frame up to its NUL but never more than the row's 13 characters,
// so that a 13-character buffer without a NUL is read safely. The row was
// zero-filled, which pads a shorter frame with NULs.
template <std::size_t RowLenV>
void LoadRow(char (&acRow)[RowLenV], const char* pcFrame) {
    for (std::size_t j = 0; j + 1 < RowLenV && pcFrame[j] != '\0'; ++j) {
        acRow[j] = pcFrame[j];
    }
}

}  // namespace

extern "C" void DecodeSuperframe(const char* const* frames, uint8_t count, uint8_t* out,
                                 uint16_t outLen) {
    constexpr std::uint32_t u32Bits = CFt4PacketFactory::CFormatType::GetBitSizeFloor();
    if (frames == nullptr || out == nullptr || count == 0 ||
        count > CFt4PacketFactory::MaxSubframes ||
        std::uint32_t{outLen} * 8u < u32Bits * count) {
        return;
    }
    for (unsigned i = 0; i < count; ++i) {
        if (frames[i] == nullptr) {
            return;
        }
    }
    CFt4PacketFactory oFactory;
    for (unsigned i = 0; i < count; ++i) {
        LoadRow(oFactory.acPackets[i], frames[i]);
    }
    oFactory.DecodeFrames(count, out, outLen);
}

extern "C" void DecodeWsprFrame(const char* frame, uint8_t* out) {
    if (frame == nullptr || out == nullptr) {
        return;
    }
    CWsprPacketFactory oFactory;
    LoadRow(oFactory.acPackets[0], frame);
    // One frame of 39 bits always fits: the caller's buffer holds 5 bytes.
    oFactory.DecodeFrames(1, out, 256);
}

// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>

#include "tolvek/BitwiseCopy.h"
#include "tolvek/FrameCodec.h"

namespace Protocol::Tolvek {

// Packs a bit string into frames of one format, written into rows owned by
// the caller, and unpacks such rows. Frame i carries stream bits i*B ...
// i*B + B - 1 as the bits 0 ... B - 1 of its value.
template <class CFormatT, unsigned MaxSubframesV>
class TEncoder {
    using TCodec = TFrameCodec<CFormatT>;

public:
    using CFormatType = CFormatT;
    static constexpr unsigned MaxSubframes = MaxSubframesV;
    static constexpr std::size_t RowLen = CFormatT::PatternLen + 1;
    static constexpr std::uint32_t BitsPerFrame = TCodec::BitsPerFrame;
    static constexpr std::uint32_t MaxBits = BitsPerFrame * MaxSubframes;

    static_assert(MaxSubframes >= 1 && MaxSubframes <= 255, "frame counts are 8-bit at the factory");

    template <std::size_t RowLenV>
    explicit TEncoder(char (&aacRows)[MaxSubframes][RowLenV]) : pPackets(aacRows) {
        static_assert(RowLenV == RowLen, "a row holds 13 characters and a NUL");
    }

    // Returns the number of frames written, or 0 without writing a row when
    // the input needs more than MaxSubframes frames. Despite the name, bits
    // are taken least significant first: stream bit n is bit n % 8 of byte
    // n / 8, and it becomes bit n % B of frame n / B's value. The name is
    // kept for the callers that know it.
    std::uint32_t EncodeBigEndian(const std::uint8_t* pu8Raw, std::uint32_t u32BitLen) {
        const std::uint32_t u32Frames =
            u32BitLen / BitsPerFrame + (u32BitLen % BitsPerFrame != 0 ? 1u : 0u);
        if (u32Frames > MaxSubframes) {
            return 0;
        }
        for (std::uint32_t i = 0; i < u32Frames; ++i) {
            const std::uint32_t u32Offset = i * BitsPerFrame;
            const std::uint32_t u32Rest = u32BitLen - u32Offset;
            TCodec::WriteFrame(pPackets[i],
                               ReadValue(pu8Raw, u32Offset, u32Rest < BitsPerFrame ? u32Rest : BitsPerFrame),
                               static_cast<std::uint8_t>(i));
        }
        return u32Frames;
    }

    // Returns the number of bits written (u8Count * B), or 0 without writing
    // when u8Count exceeds MaxSubframes or the output holds fewer bits. Bit
    // order as for EncodeBigEndian: least significant first.
    std::uint32_t DecodeBigEndian(std::uint8_t u8Count, std::uint8_t* pu8Out,
                                  std::uint32_t u32Capacity) const {
        if (u8Count > MaxSubframes ||
            std::uint64_t{u32Capacity} * 8u < std::uint64_t{BitsPerFrame} * u8Count) {
            return 0;
        }
        std::uint32_t u32Total = 0;
        for (unsigned i = 0; i < u8Count; ++i) {
            WriteValue(pu8Out, u32Total, TCodec::ReadFrame(pPackets[i]));
            u32Total += BitsPerFrame;
        }
        return u32Total;
    }

    static void BitwiseCopy(void* pvDst, std::uint32_t u32DstBit, const std::uint8_t* pu8Src,
                            std::uint32_t u32SrcBit, std::uint32_t u32Count) {
        Tolvek::BitwiseCopy(pvDst, u32DstBit, pu8Src, u32SrcBit, u32Count);
    }

private:
    // Bits u32Offset ... u32Offset + u32Count - 1 of the input as bits 0 ...
    // u32Count - 1 of a frame value, the rest 0: what BitwiseCopy would write
    // onto the value's bytes, read by its own first half straight into a
    // register rather than through memory.
    static std::uint64_t ReadValue(const std::uint8_t* pu8Raw, std::uint32_t u32Offset,
                                   std::uint32_t u32Count) {
        return Detail::LoadBits(pu8Raw + (u32Offset >> 3), u32Offset & 7u, u32Count);
    }

    // The low B bits of a frame value to bits u32Offset ... of the output:
    // what BitwiseCopy would move from the value's bytes, written by its own
    // second half straight from the register.
    static void WriteValue(std::uint8_t* pu8Out, std::uint32_t u32Offset, std::uint64_t u64Value) {
        constexpr std::uint64_t u64Mask = BitsPerFrame < 64 ? (std::uint64_t{1} << BitsPerFrame) - 1 : ~std::uint64_t{0};
        Detail::StoreBits(pu8Out + (u32Offset >> 3), u32Offset & 7u, BitsPerFrame, u64Value & u64Mask);
    }

    char (*pPackets)[RowLen];
};

}  // namespace Protocol::Tolvek

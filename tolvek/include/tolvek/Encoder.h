// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "tolvek/Config.h"
#include "tolvek/detail/BitwiseCopy.h"
#include "tolvek/detail/FrameCodec.h"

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
        if (u32BitLen > MaxBits) {
            return 0;
        }
        const std::uint32_t u32Frames = FrameCount(u32BitLen);
#if TOLVEK_CODEC == TOLVEK_CODEC_WIDE
        EncodeCount(pu8Raw, u32BitLen, u32Frames, std::make_index_sequence<MaxSubframes>{});
#else
        for (std::uint32_t i = 0; i < u32Frames; ++i) {
            const std::uint32_t u32Offset = i * BitsPerFrame;
            const std::uint32_t u32Rest = u32BitLen - u32Offset;
            TCodec::WriteFrame(pPackets[i],
                               ReadValue(pu8Raw, u32Offset, u32Rest < BitsPerFrame ? u32Rest : BitsPerFrame),
                               static_cast<std::uint8_t>(i));
        }
#endif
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
#if TOLVEK_CODEC == TOLVEK_CODEC_WIDE
        DecodeCount(u8Count, pu8Out, std::make_index_sequence<MaxSubframes>{});
        return BitsPerFrame * u8Count;
#else
        std::uint32_t u32Total = 0;
        for (unsigned i = 0; i < u8Count; ++i) {
            WriteValue(pu8Out, u32Total, TCodec::ReadFrame(pPackets[i]));
            u32Total += BitsPerFrame;
        }
        return u32Total;
#endif
    }

    static void BitwiseCopy(void* pvDst, std::uint32_t u32DstBit, const std::uint8_t* pu8Src,
                            std::uint32_t u32SrcBit, std::uint32_t u32Count) {
        Tolvek::BitwiseCopy(pvDst, u32DstBit, pu8Src, u32SrcBit, u32Count);
    }

private:
    // Frames that u32BitLen <= MaxBits bits take. Counted on small cores, which
    // have no divide instruction: at most MaxSubframes steps.
    static std::uint32_t FrameCount(std::uint32_t u32BitLen) {
#if TOLVEK_CODEC == TOLVEK_CODEC_WIDE
        return (u32BitLen + BitsPerFrame - 1) / BitsPerFrame;
#else
        std::uint32_t u32Frames = 0;
        for (std::uint32_t u32Offset = 0; u32Offset < u32BitLen; u32Offset += BitsPerFrame) {
            ++u32Frames;
        }
        return u32Frames;
#endif
    }

#if TOLVEK_CODEC == TOLVEK_CODEC_WIDE
    // Where memory is cheap, every frame count has its own code, in which
    // the bit offsets of all frames are constants: each whole frame is one
    // load and a shift.
    template <std::size_t... Ns>
    void EncodeCount(const std::uint8_t* pu8Raw, std::uint32_t u32BitLen, std::uint32_t u32Frames,
                     std::index_sequence<Ns...>) {
        (void)((u32Frames == Ns + 1 && (EncodeFrames<Ns + 1>(pu8Raw, u32BitLen), true)) || ...);
    }

    // All frames but the last are whole, so the first (N - 1) * B bits are
    // there; the last is whole only when the input is N * B bits long.
    template <std::uint32_t N>
    void EncodeFrames(const std::uint8_t* pu8Raw, std::uint32_t u32BitLen) {
        EncodeWhole<((N - 1) * BitsPerFrame + 7) / 8>(pu8Raw, std::make_index_sequence<N - 1>{});
        constexpr std::uint32_t Last = (N - 1) * BitsPerFrame;
        const std::uint64_t u64Value =
            u32BitLen == N * BitsPerFrame
                ? Detail::LoadBitsAt<Last, BitsPerFrame, (N * BitsPerFrame + 7) / 8>(pu8Raw)
                : ReadValue(pu8Raw, Last, u32BitLen - Last);
        TCodec::WriteFrame(pPackets[N - 1], u64Value, static_cast<std::uint8_t>(N - 1));
    }

    template <std::uint32_t AvailV, std::size_t... Is>
    void EncodeWhole([[maybe_unused]] const std::uint8_t* pu8Raw, std::index_sequence<Is...>) {
        (TCodec::WriteFrame(pPackets[Is], Detail::LoadBitsAt<Is * BitsPerFrame, BitsPerFrame, AvailV>(pu8Raw),
                            static_cast<std::uint8_t>(Is)),
         ...);
    }

    template <std::size_t... Ns>
    void DecodeCount(std::uint8_t u8Count, std::uint8_t* pu8Out, std::index_sequence<Ns...>) const {
        (void)((u8Count == Ns + 1 && (DecodeFrames<Ns + 1>(pu8Out), true)) || ...);
    }

    // The values gather in a 128-bit accumulator and leave it 8 bytes at a
    // time, so no store reads back a byte the previous frame wrote; only the
    // last byte, when it is not whole, keeps the bits above the frames.
    template <std::uint32_t N>
    void DecodeFrames(std::uint8_t* pu8Out) const {
        Detail::TWideU128 u128Bits = 0;
        AccumulateFrames(pu8Out, u128Bits, std::make_index_sequence<N>{});
        constexpr std::uint32_t Rest = N * BitsPerFrame % 64;
        if constexpr (Rest != 0) {
            Detail::StoreBits(pu8Out + N * BitsPerFrame / 64 * 8, 0, Rest,
                              static_cast<std::uint64_t>(u128Bits));
        }
    }

    template <std::size_t... Is>
    void AccumulateFrames(std::uint8_t* pu8Out, Detail::TWideU128& u128Bits, std::index_sequence<Is...>) const {
        (Accumulate<Is>(pu8Out, u128Bits), ...);
    }

    template <std::uint32_t I>
    void Accumulate(std::uint8_t* pu8Out, Detail::TWideU128& u128Bits) const {
        constexpr std::uint32_t Fill = I * BitsPerFrame % 64;
        constexpr std::uint64_t u64Mask =
            BitsPerFrame < 64 ? (std::uint64_t{1} << BitsPerFrame) - 1 : ~std::uint64_t{0};
        u128Bits |= Detail::TWideU128{TCodec::ReadFrame(pPackets[I]) & u64Mask} << Fill;
        if constexpr (Fill + BitsPerFrame >= 64) {
            Detail::Store64(pu8Out + I * BitsPerFrame / 64 * 8, static_cast<std::uint64_t>(u128Bits));
            u128Bits >>= 64;
        }
    }
#endif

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

// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "tolvek/Config.h"
#include "tolvek/detail/FrameLayout.h"

#if TOLVEK_CODEC == TOLVEK_CODEC_NARROW
#include "tolvek/detail/NarrowDigits.h"
#else
#include "tolvek/detail/WideDigits.h"
#endif

namespace Protocol::Tolvek {

namespace Detail {
#if TOLVEK_CODEC == TOLVEK_CODEC_NARROW
template <class CFormatT>
using TDigitsOf = TNarrowDigits<CFormatT>;
#else
template <class CFormatT>
using TDigitsOf = TWideDigits<CFormatT>;
#endif
}  // namespace Detail

// Turns one frame value into the 13 characters of a frame and back.
template <class CFormatT>
class TFrameCodec {
    using TDigits = Detail::TDigitsOf<CFormatT>;

public:
    using CFormatType = CFormatT;
    static constexpr std::size_t PatternLen = CFormatT::PatternLen;
    static constexpr std::uint32_t BitsPerFrame = CFormatT::GetBitSizeFloor();
    static constexpr int SeqNrIdx = CFormatT::GetSeqNrIdx();

    // Layout's values become constants of the code and take no memory in
    // the program. What the tables read at run time cost in read-only memory
    // depends on the strategy. Wide: writing indexes tables of character
    // pairs (about 2.2 KB for WSPR, 1.4 KB for FT4, 3.6 KB for JT9), reading
    // tables of digit times weight, 2 KB per digit position (20 KB for WSPR,
    // 14 KB for FT4, 26 KB for JT9). Narrow: reading indexes Reverse, 256
    // bytes per digit position (2.5 KB for WSPR, 1.75 KB for FT4, 3.25 KB
    // for JT9).
    static constexpr const Detail::TFrameLayout& Layout = Detail::TFrameTables<CFormatT>::Layout;
    static constexpr const auto& Reverse = Detail::TFrameTables<CFormatT>::Reverse;

    // Writes characters 0 ... 12 of pcRow; character 13 is left alone.
    TOLVEK_FRAME_INLINE static void WriteFrame(char* pcRow, std::uint64_t u64Value, std::uint8_t u8SeqNr) {
        WriteLiterals(pcRow, std::make_index_sequence<PatternLen>{});
        if constexpr (SeqNrIdx >= 0) {
            constexpr const char* pcSeqAlphabet = Layout.pcSeqAlphabet;
            pcRow[SeqNrIdx] = pcSeqAlphabet[SeqIndex(u8SeqNr)];
        }
        TDigits::Write(pcRow, u64Value);
    }

    // Reads characters 0 ... 12 of pcRow, whatever they are.
    TOLVEK_FRAME_INLINE static std::uint64_t ReadFrame(const char* pcRow) { return TDigits::Read(pcRow); }

private:
    // u8SeqNr modulo the sequence alphabet's length, by a multiply and a
    // shift: small cores have no divide instruction, and at -Os compilers
    // call a division helper even for a constant divisor.
    static constexpr std::uint32_t SeqLen = Layout.u32SeqAlphabetLen;
    static constexpr std::uint32_t SeqStep = (0x10000u + SeqLen - 1) / SeqLen;

    static constexpr std::uint32_t SeqIndex(std::uint32_t u32SeqNr) {
        return u32SeqNr - ((u32SeqNr * SeqStep) >> 16) * SeqLen;
    }

    static constexpr bool IsSeqIndexExact() {
        for (std::uint32_t n = 0; n < 256; ++n) {
            if (SeqIndex(n) != n % SeqLen) {
                return false;
            }
        }
        return true;
    }
    static_assert(SeqLen >= 1 && IsSeqIndexExact(), "a wrong sequence character would misplace a frame");

    // Only the literal positions: the others are written after.
    template <std::size_t... Js>
    static void WriteLiterals(char* pcRow, std::index_sequence<Js...>) {
        (WriteLiteral<Js>(pcRow), ...);
    }

    template <std::size_t J>
    static void WriteLiteral(char* pcRow) {
        if constexpr (static_cast<int>(J) != SeqNrIdx && CFormatT::GetBase(static_cast<unsigned>(J)) <= 1) {
            pcRow[J] = Layout.acTemplate[J];
        }
    }
};

}  // namespace Protocol::Tolvek

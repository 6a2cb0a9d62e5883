// SPDX-License-Identifier: MIT
#pragma once

// The forms the library had before, kept beside it so that one run shows the
// distance: the plain one-division-per-digit digits, and the frame loop that
// moves every frame's bits with run-time offsets and counts.

#include <tolvek/Tolvek.h>
#include <tolvek/detail/GroupedDigits.h>

#include <cstddef>
#include <cstdint>
#include <utility>

namespace TolvekBench {

using namespace Protocol::Tolvek;

// Each digit as (value / weight) mod base, constants the compiler turns into
// multiplies.
template <class CFormatT>
struct TPlainDigits {
    static constexpr const Detail::TFrameLayout& Layout = Detail::TFrameTables<CFormatT>::Layout;

    static void Write(char* pcRow, std::uint64_t u64Value) {
        WriteDigits(pcRow, u64Value, std::make_index_sequence<Layout.uDigitCount>{});
    }

private:
    template <std::size_t... Ks>
    static void WriteDigits(char* pcRow, std::uint64_t u64Value, std::index_sequence<Ks...>) {
        ((pcRow[Layout.auDigitPos[Ks]] =
              Layout.apcDigitAlphabet[Ks][(u64Value / Layout.au64DigitWeight[Ks]) % Layout.au32DigitBase[Ks]]),
         ...);
    }
};

// One frame as the codec wrote it before: literals one by one, the sequence
// character, then the digits of TDigitsT.
template <class CFormatT, class TDigitsT>
struct TEarlierCodec {
    static constexpr const Detail::TFrameLayout& Layout = Detail::TFrameTables<CFormatT>::Layout;
    static constexpr int SeqNrIdx = CFormatT::GetSeqNrIdx();

    static void WriteFrame(char* pcRow, std::uint64_t u64Value, std::uint8_t u8SeqNr) {
        WriteLiterals(pcRow, std::make_index_sequence<CFormatT::PatternLen>{});
        if constexpr (SeqNrIdx >= 0) {
            pcRow[SeqNrIdx] = Layout.pcSeqAlphabet[u8SeqNr % Layout.u32SeqAlphabetLen];
        }
        TDigitsT::Write(pcRow, u64Value);
    }

private:
    template <std::size_t... Js>
    static void WriteLiterals(char* pcRow, std::index_sequence<Js...>) {
        ((pcRow[Js] = Layout.acTemplate[Js]), ...);
    }
};

// The frame loop as it was: bits loaded and stored with offsets and counts
// known only at run time, each store reading back the byte the previous
// frame wrote.
template <class CFormatT, class TDigitsT>
struct TEarlierJob {
    using TCodec = TEarlierCodec<CFormatT, TDigitsT>;
    static constexpr std::uint32_t Bits = CFormatT::GetBitSizeFloor();

    static std::uint32_t Encode(char (*pacRows)[14], const std::uint8_t* pu8Raw, std::uint32_t u32BitLen) {
        const std::uint32_t u32Frames = u32BitLen / Bits + (u32BitLen % Bits != 0 ? 1u : 0u);
        if (u32Frames > MaxSubframes) {
            return 0;
        }
        for (std::uint32_t i = 0; i < u32Frames; ++i) {
            const std::uint32_t u32Offset = i * Bits;
            const std::uint32_t u32Rest = u32BitLen - u32Offset;
            const std::uint64_t u64Value =
                Detail::LoadBits(pu8Raw + (u32Offset >> 3), u32Offset & 7u, u32Rest < Bits ? u32Rest : Bits);
            TCodec::WriteFrame(pacRows[i], u64Value, static_cast<std::uint8_t>(i));
        }
        return u32Frames;
    }

    static std::uint32_t Decode(const char (*pacRows)[14], std::uint8_t u8Count, std::uint8_t* pu8Out,
                                std::uint32_t u32Capacity) {
        if (u8Count > MaxSubframes || std::uint64_t{u32Capacity} * 8u < std::uint64_t{Bits} * u8Count) {
            return 0;
        }
        constexpr std::uint64_t u64Mask = Bits < 64 ? (std::uint64_t{1} << Bits) - 1 : ~std::uint64_t{0};
        std::uint32_t u32Total = 0;
        for (unsigned i = 0; i < u8Count; ++i) {
            const std::uint64_t u64Value = Detail::TGroupedDigits<CFormatT>::Read(pacRows[i]) & u64Mask;
            Detail::StoreBits(pu8Out + (u32Total >> 3), u32Total & 7u, Bits, u64Value);
            u32Total += Bits;
        }
        return u32Total;
    }
};

}  // namespace TolvekBench

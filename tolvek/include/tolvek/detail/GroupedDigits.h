// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "tolvek/detail/FrameLayout.h"

namespace Protocol::Tolvek::Detail {

// Digits written by 32-bit divisions over groups of neighbouring digits, each
// group split off the frame value by one 64-bit division; read by one table
// lookup and one multiply per digit.
template <class CFormatT>
struct TGroupedDigits {
    static constexpr const TFrameLayout& Layout = TFrameTables<CFormatT>::Layout;
    static constexpr const auto& Reverse = TFrameTables<CFormatT>::Reverse;

    // Writes the digit positions of pcRow only.
    static void Write(char* pcRow, std::uint64_t u64Value) {
        WriteDigits(pcRow, u64Value, std::make_index_sequence<Layout.uGroupCount>{});
    }

    // Reads the digit positions of pcRow, whatever they hold.
    static std::uint64_t Read(const char* pcRow) {
        return ReadDigits(pcRow, std::make_index_sequence<Layout.uDigitCount>{});
    }

private:
    template <std::size_t... Gs>
    static void WriteDigits(char* pcRow, std::uint64_t u64Value, std::index_sequence<Gs...>) {
        const std::uint64_t au64Quotient[] = {Quotient<Gs>(u64Value)...};
        (WriteGroup<Gs>(pcRow, au64Quotient), ...);
    }

    template <std::size_t G>
    static std::uint64_t Quotient(std::uint64_t u64Value) {
        constexpr std::uint64_t u64Weight = Layout.au64GroupWeight[G];
        return u64Weight == 1 ? u64Value : u64Value / u64Weight;
    }

    // The group's digits as one number below its product: the digits of
    // (value / weight) mod product.
    template <std::size_t G>
    static void WriteGroup(char* pcRow, const std::uint64_t (&au64Quotient)[Layout.uGroupCount]) {
        constexpr std::uint32_t u32Product = Layout.au32GroupProduct[G];
        std::uint32_t u32Rest;
        if constexpr (Layout.abGroupExactNext[G]) {
            u32Rest = static_cast<std::uint32_t>(au64Quotient[G] - au64Quotient[G + 1] * u32Product);
        } else {
            u32Rest = static_cast<std::uint32_t>(au64Quotient[G] % u32Product);
        }
        WriteGroupDigits<Layout.auGroupLast[G], Layout.auGroupFirst[G]>(pcRow, u32Rest);
    }

    // Right to left within the group, one 32-bit division per digit.
    template <std::size_t K, std::size_t First>
    static void WriteGroupDigits(char* pcRow, std::uint32_t u32Rest) {
        constexpr std::uint32_t u32Base = Layout.au32DigitBase[K];
        constexpr const char* pcAlphabet = Layout.apcDigitAlphabet[K];
        pcRow[Layout.auDigitPos[K]] = pcAlphabet[u32Rest % u32Base];
        if constexpr (K > First) {
            WriteGroupDigits<K - 1, First>(pcRow, u32Rest / u32Base);
        }
    }

    template <std::size_t... Ks>
    static std::uint64_t ReadDigits(const char* pcRow, std::index_sequence<Ks...>) {
        return (std::uint64_t{0} + ... + ReadDigit<Ks>(pcRow));
    }

    template <std::size_t K>
    static std::uint64_t ReadDigit(const char* pcRow) {
        constexpr std::uint64_t u64Weight = Layout.au64DigitWeight[K];
        const auto u8Char = static_cast<unsigned char>(pcRow[Layout.auDigitPos[K]]);
        return Reverse.au8Digit[K][u8Char] * u64Weight;
    }
};

}  // namespace Protocol::Tolvek::Detail

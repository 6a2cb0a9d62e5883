// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>

#include "tolvek/Format.h"

namespace Protocol::Tolvek {

namespace Detail {

constexpr std::size_t PatternLenOf = 13;
constexpr std::size_t CharCount = 256;

// Everything the hot paths need from a format, computed once at compile time.
struct TFrameLayout {
    // Positions that carry a digit (base above 1, not the sequence position),
    // left to right.
    unsigned uDigitCount = 0;
    unsigned auDigitPos[PatternLenOf] = {};
    std::uint32_t au32DigitBase[PatternLenOf] = {};
    std::uint64_t au64DigitWeight[PatternLenOf] = {};
    const char* apcDigitAlphabet[PatternLenOf] = {};
    // Digits of the largest frame value, 2^B - 1: a frame whose digits read
    // above these, most significant first, carries more than B bits.
    std::uint32_t au32MaxDigit[PatternLenOf] = {};
    // The frame with its literals in place; digits and sequence character are
    // written over it.
    char acTemplate[PatternLenOf] = {};
    const char* pcSeqAlphabet = " ";
    std::uint32_t u32SeqAlphabetLen = 1;
    // Runs of neighbouring digits, counted from the right, whose combined
    // value fits 32 bits. Each is split off the frame value independently and
    // written with 32-bit divisions, so their dependency chains run side by
    // side instead of one 64-bit division after the other.
    unsigned uGroupCount = 0;
    unsigned auGroupFirst[PatternLenOf] = {};  // leftmost digit index
    unsigned auGroupLast[PatternLenOf] = {};   // rightmost digit index
    std::uint64_t au64GroupWeight[PatternLenOf] = {};
    std::uint32_t au32GroupProduct[PatternLenOf] = {};
    // Whether the next group's weight is exactly this group's weight times
    // its product, so that the group's value is a difference of quotients.
    bool abGroupExactNext[PatternLenOf] = {};
};

// Short chains: a few digits per group keep the divisions overlapping.
constexpr unsigned MaxGroupDigits = 4;

// Character to digit, per digit position (index as in TFrameLayout): 256
// bytes for each position that carries a digit.
template <unsigned DigitCountV>
struct TReverseTable {
    std::uint8_t au8Digit[DigitCountV][CharCount] = {};
};

template <class CFormatT>
constexpr TFrameLayout MakeFrameLayout() {
    TFrameLayout oLayout{};
    const int iSeqNrIdx = CFormatT::GetSeqNrIdx();
    for (unsigned j = 0; j < CFormatT::PatternLen; ++j) {
        oLayout.acTemplate[j] = CFormatT::GetPatternCharacter(j);
        if (static_cast<int>(j) == iSeqNrIdx) {
            oLayout.pcSeqAlphabet = CFormatT::GetFormatElement(j)->pcAlphabet;
            oLayout.u32SeqAlphabetLen = static_cast<std::uint32_t>(StrLen(oLayout.pcSeqAlphabet));
        } else if (CFormatT::GetBase(j) > 1) {
            const unsigned k = oLayout.uDigitCount++;
            oLayout.auDigitPos[k] = j;
            oLayout.au32DigitBase[k] = CFormatT::GetBase(j);
            oLayout.au64DigitWeight[k] = CFormatT::GetPermutationsRightSide(j + 1);
            oLayout.apcDigitAlphabet[k] = CFormatT::GetFormatElement(j)->pcAlphabet;
        }
    }
    std::uint64_t u64Max = (std::uint64_t{1} << CFormatT::GetBitSizeFloor()) - 1;
    for (unsigned k = oLayout.uDigitCount; k-- > 0;) {
        oLayout.au32MaxDigit[k] = static_cast<std::uint32_t>(u64Max % oLayout.au32DigitBase[k]);
        u64Max /= oLayout.au32DigitBase[k];
    }
    std::uint64_t u64Product = 0;  // of the open group; 0 when none is open
    for (unsigned k = oLayout.uDigitCount; k-- > 0;) {
        const std::uint64_t u64Base = oLayout.au32DigitBase[k];
        const unsigned g = oLayout.uGroupCount;
        if (u64Product != 0 && u64Product * u64Base <= UINT32_MAX &&
            oLayout.auGroupLast[g - 1] - k < MaxGroupDigits) {
            u64Product *= u64Base;
            oLayout.auGroupFirst[g - 1] = k;
            oLayout.au32GroupProduct[g - 1] = static_cast<std::uint32_t>(u64Product);
            continue;
        }
        u64Product = u64Base;
        oLayout.auGroupFirst[g] = k;
        oLayout.auGroupLast[g] = k;
        oLayout.au64GroupWeight[g] = oLayout.au64DigitWeight[k];
        oLayout.au32GroupProduct[g] = static_cast<std::uint32_t>(u64Base);
        ++oLayout.uGroupCount;
    }
    for (unsigned g = 0; g + 1 < oLayout.uGroupCount; ++g) {
        const std::uint64_t u64Weight = oLayout.au64GroupWeight[g];
        const std::uint64_t u64Product32 = oLayout.au32GroupProduct[g];
        oLayout.abGroupExactNext[g] = u64Weight <= UINT64_MAX / u64Product32 &&
                                      u64Weight * u64Product32 == oLayout.au64GroupWeight[g + 1];
    }
    return oLayout;
}

template <class CFormatT, unsigned DigitCountV>
constexpr TReverseTable<DigitCountV> MakeReverseTable(const TFrameLayout& oLayout) {
    TReverseTable<DigitCountV> oTable{};
    for (unsigned k = 0; k < oLayout.uDigitCount; ++k) {
        // Fill from the end so that the first occurrence of a character wins.
        for (std::size_t i = StrLen(oLayout.apcDigitAlphabet[k]); i-- > 0;) {
            const auto u8Char = static_cast<unsigned char>(oLayout.apcDigitAlphabet[k][i]);
            oTable.au8Digit[k][u8Char] = static_cast<std::uint8_t>(i);
        }
    }
    return oTable;
}

// Where a weight wraps modulo 2^64, the largest frame value must stay below
// the wrapped weight, so that the digit there is 0 and encoding by repeated
// division agrees with dividing by the wrapped weight.
template <class CFormatT>
constexpr bool DoFrameValuesFitPositions() {
    const std::uint32_t u32Bits = CFormatT::GetBitSizeFloor();
    const std::uint64_t u64MaxValue = (std::uint64_t{1} << u32Bits) - 1;
    std::uint64_t u64Exact = 1;
    bool bWrapped = false;
    for (unsigned j = CFormatT::PatternLen; j-- > 0;) {
        // u64Exact is the weight of position j unless bWrapped.
        if (bWrapped && CFormatT::GetBase(j) > 1 &&
            CFormatT::GetPermutationsRightSide(j + 1) <= u64MaxValue) {
            return false;
        }
        const std::uint64_t u64Base = CFormatT::GetBase(j);
        if (u64Base != 0 && u64Exact > UINT64_MAX / u64Base) {
            bWrapped = true;
        }
        u64Exact *= u64Base;
    }
    return true;
}

// The derived tables give exactly what the format's own queries give.
template <class CFormatT, unsigned DigitCountV>
constexpr bool DoTablesMatchQueries(const TFrameLayout& oLayout, const TReverseTable<DigitCountV>& oTable) {
    unsigned k = 0;
    for (unsigned j = 0; j < CFormatT::PatternLen; ++j) {
        const bool bDigit = k < oLayout.uDigitCount && oLayout.auDigitPos[k] == j;
        for (unsigned c = 0; c < CharCount; ++c) {
            const unsigned uExpected = static_cast<int>(j) == CFormatT::GetSeqNrIdx()
                                           ? 0
                                           : CFormatT::CustomBaseToDec(j, static_cast<char>(c));
            const unsigned uDerived = bDigit ? oTable.au8Digit[k][c] : 0;
            if (uExpected != uDerived) {
                return false;
            }
        }
        if (bDigit) {
            for (unsigned d = 0; d < oLayout.au32DigitBase[k]; ++d) {
                if (oLayout.apcDigitAlphabet[k][d] != CFormatT::CustomBaseMap(j, d)) {
                    return false;
                }
            }
            ++k;
        }
    }
    return true;
}

// A format's tables, computed once and checked at compile time; every way of
// writing and reading digits works from these.
template <class CFormatT>
struct TFrameTables {
    static_assert(CFormatT::PatternLen == PatternLenOf);
    static_assert(CFormatT::GetMaxPermutations() >= 2, "a frame must carry at least one bit");
    static_assert(DoFrameValuesFitPositions<CFormatT>(), "the largest frame value must fit the positions");

    static constexpr TFrameLayout Layout = MakeFrameLayout<CFormatT>();
    static_assert(Layout.uDigitCount >= 1);
    static constexpr TReverseTable<Layout.uDigitCount> Reverse =
        MakeReverseTable<CFormatT, Layout.uDigitCount>(Layout);
    static_assert(DoTablesMatchQueries<CFormatT, Layout.uDigitCount>(Layout, Reverse));
};

}  // namespace Detail

}  // namespace Protocol::Tolvek

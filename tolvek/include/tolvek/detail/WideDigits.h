// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "tolvek/detail/FrameLayout.h"

#if !defined(__SIZEOF_INT128__)
#error "the wide digits need a 128-bit integer type; use TOLVEK_CODEC_NARROW on this target"
#endif

namespace Protocol::Tolvek::Detail {

__extension__ typedef unsigned __int128 TWideU128;

// Digits of neighbouring positions are written together, from a table of
// ready-made character pairs: one multiply and one 2-byte store per pair.
constexpr unsigned WideRunMaxDigits = 2;
// Runs that continue one binary fraction, each from the previous one's rest.
// Shorter chains start more fractions (one 128-bit product each) but let the
// multiplies of one frame overlap.
constexpr unsigned WideChainRuns = 3;

// One run of neighbouring digit positions, written from one table index.
struct TWideRun {
    unsigned uFirst = 0;  // digit index (as in TFrameLayout) of its leftmost digit
    unsigned uCount = 0;  // digits in the run
    std::uint32_t u32Product = 1;
    // The first run of equal alphabets and bases: runs share its table.
    unsigned uTable = 0;
    // The leftmost run: its index is value / u64LastWeight, or always 0 when
    // bTopZero (its last digit's weight is above every frame value).
    bool bTop = false;
    bool bTopZero = false;
    std::uint64_t u64LastWeight = 1;
    // The first run of a chain: the fraction (value mod U) / U, U the product
    // of the bases from the run's first digit to the end, in uFractionBits
    // (64, or 32 where that is precise enough: then every multiply of the
    // chain is 64 x 64 -> 64) is bits uShift - uFractionBits ... uShift - 1
    // of value * u64Reciprocal, plus 1 when uShift > uFractionBits.
    bool bChainStart = false;
    unsigned uFractionBits = 64;
    std::uint64_t u64Reciprocal = 0;
    unsigned uShift = 0;
};

struct TWidePlan {
    unsigned uRunCount = 0;
    TWideRun aoRuns[PatternLenOf] = {};
    bool bReciprocalsExact = true;  // every chain start found a precise reciprocal
    // Not 0: the first run's chain starts from value / u64SplitWeight
    // rather than from the value, and there is no top run.
    std::uint64_t u64SplitWeight = 0;
};

// Why the fractions give exact digits. Let f be an F-bit fraction with
// r/U * 2^F <= f < (r + 1)/U * 2^F for r = value mod U. With b the next base
// and U = b * U', f * b lies in [(d + r'/U') 2^F, (d + (r' + 1)/U') 2^F) for
// the digit d and r' = r mod U': its bits from F up are d and its low F bits
// the same bound one digit further. So every digit, or every pair with b the
// pair's product, is exact once the start holds.
//
// The start: value * m with m = ceil(2^K / U) = (2^K + e) / U is value/U *
// 2^K + value * e / U. Its low K bits are r/U * 2^K + value * e / U, so with
// K = F the bound holds when value * e < 2^F; with K > F the top F of those
// bits, plus 1 for the cut-off bits, hold it when value * e < (2^F - U) *
// 2^(K - F). Checked for the largest value; the 32-bit fraction takes its
// bits from the low 64 of the product, so K <= 64 there.
constexpr bool IsReciprocalExact(std::uint64_t u64MaxValue, TWideU128 u128Upper, unsigned uFractionBits,
                                 unsigned uShift, std::uint64_t* pu64Reciprocal) {
    const TWideU128 u128Pow = TWideU128{1} << uShift;
    const TWideU128 u128Unit = TWideU128{1} << uFractionBits;
    const TWideU128 u128M = (u128Pow - 1) / u128Upper + 1;
    if (u128M >> 64 != 0 || u128Upper >= u128Unit || (uFractionBits == 32 && uShift > 64)) {
        return false;
    }
    const TWideU128 u128Err = u128M * u128Upper - u128Pow;
    const TWideU128 u128Lhs = u128Err * u64MaxValue;  // < 2^64 * 2^64 / 2
    const TWideU128 u128Room =
        uShift == uFractionBits ? u128Unit : ((u128Unit - u128Upper) << (uShift - uFractionBits));
    if (u128Lhs >= u128Room) {
        return false;
    }
    *pu64Reciprocal = static_cast<std::uint64_t>(u128M);
    return true;
}

// The smallest shift that gives a precise fraction of uFractionBits bits.
constexpr bool FindReciprocal(std::uint64_t u64MaxValue, TWideU128 u128Upper, unsigned uFractionBits,
                              TWideRun* pRun) {
    for (unsigned uShift = uFractionBits; uShift < 128; ++uShift) {
        if (IsReciprocalExact(u64MaxValue, u128Upper, uFractionBits, uShift, &pRun->u64Reciprocal)) {
            pRun->uFractionBits = uFractionBits;
            pRun->uShift = uShift;
            return true;
        }
    }
    return false;
}

// By content: not every compiler compares the addresses of two different
// strings at compile time.
constexpr bool AreTextsEqual(const char* pcA, const char* pcB) {
    std::size_t i = 0;
    while (pcA[i] != '\0' && pcA[i] == pcB[i]) {
        ++i;
    }
    return pcA[i] == pcB[i];
}

// Chains over the runs from uFrom on, of the value: those whose start allows
// it work in 32 bits, the rest in 64. True when all work in 32.
constexpr bool AssignChains(TWidePlan& oPlan, unsigned uFrom, std::uint64_t u64MaxValue,
                            const TWideU128* au128Upper) {
    unsigned uInChain = 0;
    bool bNarrow = false;
    bool bAllNarrow = true;
    for (unsigned r = uFrom; r < oPlan.uRunCount; ++r) {
        TWideRun& oRun = oPlan.aoRuns[r];
        const TWideU128 u128Upper = au128Upper[oRun.uFirst];
        TWideRun oNarrow = oRun;
        const bool bNarrowHere = FindReciprocal(u64MaxValue, u128Upper, 32, &oNarrow);
        if (uInChain == WideChainRuns || uInChain == 0 || (bNarrowHere && !bNarrow)) {
            if (bNarrowHere) {
                oRun = oNarrow;
            } else {
                oPlan.bReciprocalsExact = FindReciprocal(u64MaxValue, u128Upper, 64, &oRun) && oPlan.bReciprocalsExact;
            }
            oRun.bChainStart = true;
            bNarrow = bNarrowHere;
            bAllNarrow = bAllNarrow && bNarrowHere;
            uInChain = 0;
        }
        ++uInChain;
    }
    return bAllNarrow;
}

template <class CFormatT>
constexpr TWidePlan MakeWidePlan() {
    const TFrameLayout& oLayout = TFrameTables<CFormatT>::Layout;
    const std::uint64_t u64MaxValue = (std::uint64_t{1} << CFormatT::GetBitSizeFloor()) - 1;
    TWidePlan oPlan{};
    // Exact weights: the layout's may wrap modulo 2^64.
    TWideU128 au128Upper[PatternLenOf + 1] = {};  // product of bases from digit k on
    au128Upper[oLayout.uDigitCount] = 1;
    for (unsigned k = oLayout.uDigitCount; k-- > 0;) {
        au128Upper[k] = au128Upper[k + 1] * oLayout.au32DigitBase[k];
    }
    for (unsigned k = 0; k < oLayout.uDigitCount;) {
        TWideRun& oRun = oPlan.aoRuns[oPlan.uRunCount];
        oRun.uFirst = k;
        oRun.uCount = 1;
        while (oRun.uCount < WideRunMaxDigits && k + oRun.uCount < oLayout.uDigitCount &&
               oLayout.auDigitPos[k + oRun.uCount] == oLayout.auDigitPos[k] + oRun.uCount) {
            ++oRun.uCount;
        }
        const unsigned uLast = k + oRun.uCount - 1;
        oRun.u32Product = static_cast<std::uint32_t>(au128Upper[k] / au128Upper[uLast + 1]);
        oRun.uTable = oPlan.uRunCount;
        for (unsigned r = 0; r < oPlan.uRunCount; ++r) {
            const TWideRun& oOther = oPlan.aoRuns[r];
            bool bSame = oOther.uCount == oRun.uCount;
            for (unsigned i = 0; bSame && i < oRun.uCount; ++i) {
                bSame = oLayout.au32DigitBase[oOther.uFirst + i] == oLayout.au32DigitBase[k + i] &&
                        AreTextsEqual(oLayout.apcDigitAlphabet[oOther.uFirst + i], oLayout.apcDigitAlphabet[k + i]);
            }
            if (bSame) {
                oRun.uTable = r;
                break;
            }
        }
        if (oPlan.uRunCount == 0) {
            // Every frame value is below the product of all bases.
            oRun.bTop = true;
            oRun.bTopZero = au128Upper[uLast + 1] > u64MaxValue;
            oRun.u64LastWeight = oRun.bTopZero ? 1 : static_cast<std::uint64_t>(au128Upper[uLast + 1]);
        }
        ++oPlan.uRunCount;
        k += oRun.uCount;
    }
    if (AssignChains(oPlan, 1, u64MaxValue, au128Upper)) {
        return oPlan;
    }
    // Some chain needs 128-bit products. Where a quotient value / W leaves
    // the leading runs to one 32-bit chain and the runs below W to 32-bit
    // chains of the value, that takes one 128-bit product (the division)
    // instead of several.
    for (unsigned s = oPlan.uRunCount - 1; s >= 2; --s) {
        const TWideU128 u128Weight = au128Upper[oPlan.aoRuns[s].uFirst];
        if (u128Weight > u64MaxValue) {
            continue;
        }
        TWidePlan oSplit = oPlan;
        oSplit.bReciprocalsExact = true;
        for (unsigned r = 0; r < oSplit.uRunCount; ++r) {
            TWideRun& oRun = oSplit.aoRuns[r];
            oRun.bTop = oRun.bTopZero = oRun.bChainStart = false;
            oRun.u64LastWeight = 1;
            oRun.u64Reciprocal = 0;
            oRun.uShift = 0;
            oRun.uFractionBits = 64;
        }
        const auto u64Weight = static_cast<std::uint64_t>(u128Weight);
        TWideRun& oLead = oSplit.aoRuns[0];
        if (FindReciprocal(u64MaxValue / u64Weight, au128Upper[0] / u128Weight, 32, &oLead) &&
            AssignChains(oSplit, s, u64MaxValue, au128Upper)) {
            oLead.bChainStart = true;
            oSplit.u64SplitWeight = u64Weight;
            return oSplit;
        }
    }
    return oPlan;
}

template <class CFormatT>
struct TWidePlanOf {
    static constexpr TWidePlan Plan = MakeWidePlan<CFormatT>();
    static_assert(Plan.bReciprocalsExact, "no reciprocal gives exact digits for every frame value");
};

// The characters of every index of a run, in the order of its positions.
template <std::uint32_t ProductV, unsigned CountV>
struct TWideRunTable {
    char aacChars[ProductV][CountV] = {};
};

template <class CFormatT, unsigned RunV>
struct TWideRunTables {
    static constexpr const TFrameLayout& Layout = TFrameTables<CFormatT>::Layout;
    static constexpr TWideRun Run = TWidePlanOf<CFormatT>::Plan.aoRuns[RunV];

    static constexpr TWideRunTable<Run.u32Product, Run.uCount> Make() {
        TWideRunTable<Run.u32Product, Run.uCount> oTable{};
        for (std::uint32_t u32Idx = 0; u32Idx < Run.u32Product; ++u32Idx) {
            std::uint32_t u32Rest = u32Idx;
            for (unsigned i = Run.uCount; i-- > 0;) {
                const std::uint32_t u32Base = Layout.au32DigitBase[Run.uFirst + i];
                oTable.aacChars[u32Idx][i] = Layout.apcDigitAlphabet[Run.uFirst + i][u32Rest % u32Base];
                u32Rest /= u32Base;
            }
        }
        return oTable;
    }

    static constexpr TWideRunTable<Run.u32Product, Run.uCount> Table = Make();
};

// Character to digit times the position's weight, per digit position: 2 KB
// for each, so that reading a frame is one load and one add per position.
template <unsigned DigitCountV>
struct TWideReverseTable {
    std::uint64_t au64Term[DigitCountV][CharCount] = {};
};

template <class CFormatT>
struct TWideReverseOf {
    static constexpr const TFrameLayout& Layout = TFrameTables<CFormatT>::Layout;
    static constexpr const auto& Reverse = TFrameTables<CFormatT>::Reverse;

    static constexpr TWideReverseTable<Layout.uDigitCount> Make() {
        TWideReverseTable<Layout.uDigitCount> oTable{};
        for (unsigned k = 0; k < Layout.uDigitCount; ++k) {
            for (unsigned c = 0; c < CharCount; ++c) {
                oTable.au64Term[k][c] = Reverse.au8Digit[k][c] * Layout.au64DigitWeight[k];
            }
        }
        return oTable;
    }

    static constexpr TWideReverseTable<Layout.uDigitCount> Table = Make();
};

// Digits where memory is cheap and a 64 x 64 -> 128-bit multiply is at hand:
// no division, one multiply per pair of neighbouring digits.
template <class CFormatT>
struct TWideDigits {
    static constexpr const TFrameLayout& Layout = TFrameTables<CFormatT>::Layout;
    static constexpr const auto& Reverse = TFrameTables<CFormatT>::Reverse;
    static constexpr const TWidePlan& Plan = TWidePlanOf<CFormatT>::Plan;

    // Writes the digit positions of pcRow only. Always inlined, as are the
    // helpers: eight frames' multiplies overlap only inside one function,
    // and compilers stop inlining these where many callers use them.
    [[gnu::always_inline]] static void Write(char* pcRow, std::uint64_t u64Value) {
        WriteRuns(pcRow, u64Value, std::make_index_sequence<Plan.uRunCount>{});
    }

    // Reads the digit positions of pcRow, whatever they hold.
    [[gnu::always_inline]] static std::uint64_t Read(const char* pcRow) {
        return ReadDigits(pcRow, std::make_index_sequence<Layout.uDigitCount>{});
    }

private:
    template <std::size_t... Rs>
    [[gnu::always_inline]] static void WriteRuns(char* pcRow, std::uint64_t u64Value, std::index_sequence<Rs...>) {
        std::uint64_t u64Fraction = 0;
        (WriteRun<Rs>(pcRow, u64Value, u64Fraction), ...);
    }

    // The fraction width of the chain run R belongs to.
    template <std::size_t R>
    static constexpr unsigned ChainBits() {
        std::size_t r = R;
        while (!Plan.aoRuns[r].bChainStart) {
            --r;
        }
        return Plan.aoRuns[r].uFractionBits;
    }

    template <std::size_t R>
    [[gnu::always_inline]] static void WriteRun(char* pcRow, std::uint64_t u64Value, std::uint64_t& u64Fraction) {
        constexpr TWideRun oRun = Plan.aoRuns[R];
        std::uint64_t u64Idx;
        if constexpr (oRun.bTop) {
            u64Idx = oRun.bTopZero ? 0 : u64Value / oRun.u64LastWeight;
        } else {
            if constexpr (oRun.bChainStart && oRun.uFractionBits == 32) {
                std::uint64_t u64Source = u64Value;
                if constexpr (R == 0) {
                    u64Source /= Plan.u64SplitWeight;
                }
                const std::uint64_t u64Product = u64Source * oRun.u64Reciprocal;  // modulo 2^64
                u64Fraction = ((u64Product >> (oRun.uShift - 32)) & 0xFFFFFFFFu) + (oRun.uShift > 32 ? 1u : 0u);
            } else if constexpr (oRun.bChainStart) {
                const TWideU128 u128Product = TWideU128{u64Value} * oRun.u64Reciprocal;
                u64Fraction = static_cast<std::uint64_t>(u128Product >> (oRun.uShift - 64)) +
                              (oRun.uShift > 64 ? 1u : 0u);
            }
            if constexpr (ChainBits<R>() == 32) {
                const std::uint64_t u64Next = u64Fraction * oRun.u32Product;
                u64Idx = u64Next >> 32;
                u64Fraction = u64Next & 0xFFFFFFFFu;
            } else {
                const TWideU128 u128Next = TWideU128{u64Fraction} * oRun.u32Product;
                u64Idx = static_cast<std::uint64_t>(u128Next >> 64);
                u64Fraction = static_cast<std::uint64_t>(u128Next);
            }
        }
        constexpr const auto& aacChars = TWideRunTables<CFormatT, oRun.uTable>::Table.aacChars;
        std::memcpy(pcRow + Layout.auDigitPos[oRun.uFirst], aacChars[u64Idx], oRun.uCount);
    }

    template <std::size_t... Ks>
    [[gnu::always_inline]] static std::uint64_t ReadDigits(const char* pcRow, std::index_sequence<Ks...>) {
        return (std::uint64_t{0} + ... + ReadDigit<Ks>(pcRow));
    }

    template <std::size_t K>
    [[gnu::always_inline]] static std::uint64_t ReadDigit(const char* pcRow) {
        const auto u8Char = static_cast<unsigned char>(pcRow[Layout.auDigitPos[K]]);
        return TWideReverseOf<CFormatT>::Table.au64Term[K][u8Char];
    }
};

}  // namespace Protocol::Tolvek::Detail

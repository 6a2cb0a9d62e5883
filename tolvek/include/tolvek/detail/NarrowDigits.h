// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "tolvek/Config.h"
#include "tolvek/detail/FrameLayout.h"
#include "tolvek/detail/GroupedDigits.h"

namespace Protocol::Tolvek::Detail {

// Natural numbers of up to 256 bits for the compile-time planning of the
// narrow digit path; never used at run time.
struct TPlanNumber {
    static constexpr unsigned LimbCount = 8;
    std::uint32_t au32Limb[LimbCount] = {};  // least significant first
    bool bOverflow = false;

    static constexpr TPlanNumber Of(std::uint64_t u64Value) {
        TPlanNumber oNumber{};
        oNumber.au32Limb[0] = static_cast<std::uint32_t>(u64Value);
        oNumber.au32Limb[1] = static_cast<std::uint32_t>(u64Value >> 32);
        return oNumber;
    }

    static constexpr TPlanNumber PowerOfTwo(unsigned uExponent) {
        TPlanNumber oNumber{};
        if (uExponent >= 32 * LimbCount) {
            oNumber.bOverflow = true;
            return oNumber;
        }
        oNumber.au32Limb[uExponent / 32] = std::uint32_t{1} << (uExponent % 32);
        return oNumber;
    }

    constexpr bool IsZero() const {
        for (std::uint32_t u32Limb : au32Limb) {
            if (u32Limb != 0) {
                return false;
            }
        }
        return true;
    }

    constexpr unsigned BitLength() const {
        for (unsigned i = LimbCount; i-- > 0;) {
            for (unsigned b = 32; b-- > 0;) {
                if ((au32Limb[i] >> b) & 1u) {
                    return 32 * i + b + 1;
                }
            }
        }
        return 0;
    }

    constexpr bool Bit(unsigned uBit) const { return ((au32Limb[uBit / 32] >> (uBit % 32)) & 1u) != 0; }

    // Bits 16 * i ... 16 * i + 15.
    constexpr std::uint32_t Limb16(unsigned i) const {
        return i / 2 < LimbCount ? (au32Limb[i / 2] >> (16 * (i % 2))) & 0xFFFFu : 0u;
    }
};

constexpr bool operator<(const TPlanNumber& a, const TPlanNumber& b) {
    for (unsigned i = TPlanNumber::LimbCount; i-- > 0;) {
        if (a.au32Limb[i] != b.au32Limb[i]) {
            return a.au32Limb[i] < b.au32Limb[i];
        }
    }
    return false;
}

constexpr TPlanNumber operator+(const TPlanNumber& a, const TPlanNumber& b) {
    TPlanNumber oSum{};
    std::uint64_t u64Carry = 0;
    for (unsigned i = 0; i < TPlanNumber::LimbCount; ++i) {
        u64Carry += std::uint64_t{a.au32Limb[i]} + b.au32Limb[i];
        oSum.au32Limb[i] = static_cast<std::uint32_t>(u64Carry);
        u64Carry >>= 32;
    }
    oSum.bOverflow = a.bOverflow || b.bOverflow || u64Carry != 0;
    return oSum;
}

// a - b for b <= a.
constexpr TPlanNumber operator-(const TPlanNumber& a, const TPlanNumber& b) {
    TPlanNumber oDifference{};
    std::uint64_t u64Borrow = 0;
    for (unsigned i = 0; i < TPlanNumber::LimbCount; ++i) {
        const std::uint64_t u64Take = std::uint64_t{b.au32Limb[i]} + u64Borrow;
        oDifference.au32Limb[i] = static_cast<std::uint32_t>(a.au32Limb[i] - u64Take);
        u64Borrow = a.au32Limb[i] < u64Take ? 1 : 0;
    }
    oDifference.bOverflow = a.bOverflow || b.bOverflow || u64Borrow != 0;
    return oDifference;
}

constexpr TPlanNumber operator*(const TPlanNumber& a, const TPlanNumber& b) {
    TPlanNumber oProduct{};
    oProduct.bOverflow = a.bOverflow || b.bOverflow;
    for (unsigned i = 0; i < TPlanNumber::LimbCount; ++i) {
        std::uint64_t u64Carry = 0;
        for (unsigned j = 0; j < TPlanNumber::LimbCount; ++j) {
            const std::uint64_t u64Part = std::uint64_t{a.au32Limb[i]} * b.au32Limb[j];
            if (i + j >= TPlanNumber::LimbCount) {
                oProduct.bOverflow = oProduct.bOverflow || u64Part != 0;
                continue;
            }
            u64Carry += oProduct.au32Limb[i + j] + (u64Part & 0xFFFFFFFFu);
            oProduct.au32Limb[i + j] = static_cast<std::uint32_t>(u64Carry);
            u64Carry = (u64Carry >> 32) + (u64Part >> 32);
        }
        oProduct.bOverflow = oProduct.bOverflow || u64Carry != 0;
    }
    return oProduct;
}

// The smallest q with q * b >= a, for b > 0.
constexpr TPlanNumber DivideRoundingUp(const TPlanNumber& a, const TPlanNumber& b) {
    TPlanNumber oQuotient{};
    TPlanNumber oRest{};
    for (unsigned uBit = a.BitLength(); uBit-- > 0;) {
        oRest = oRest + oRest + TPlanNumber::Of(a.Bit(uBit) ? 1u : 0u);
        if (!(oRest < b)) {
            oRest = oRest - b;
            oQuotient.au32Limb[uBit / 32] |= std::uint32_t{1} << (uBit % 32);
        }
    }
    if (!oRest.IsZero()) {
        oQuotient = oQuotient + TPlanNumber::Of(1);
    }
    oQuotient.bOverflow = a.bOverflow || b.bOverflow || b.IsZero();
    return oQuotient;
}

// How the narrow path writes a format's digits, with only 32 x 32 -> 32-bit
// multiplies. The value V (below 2^B) becomes the binary fraction f / 2^W
// of V / P, P being the product of the bases, by one multiply with a
// rounded-up reciprocal: f = floor((V * R + C) / 2^S). Then each digit,
// left to right, is the integer part of the fraction times its base, and the
// rest of that product is the fraction for the next digit. f is kept as a
// 24-bit top limb and 16-bit limbs below it, so every product fits 32 bits;
// the lowest limb is dropped once the digits still to come no longer need
// it. Every bound is checked below over the largest value.
struct TNarrowPlan {
    // Leading digits whose weight exceeds every frame value are always 0.
    unsigned uFirstDigit = 0;
    unsigned uLimbCount = 0;        // L: the fraction has W = 24 + 16 (L - 1) bits
    unsigned uFractionBits = 0;     // W
    unsigned uShift = 0;            // S, a multiple of 16
    unsigned uPreShift = 0;         // h: V is taken as V * 2^h, R as a multiple of 2^h
    unsigned uValueLimbCount = 0;   // 16-bit limbs of V
    unsigned uFactorLimbCount = 0;  // 16-bit limbs of R
    std::uint32_t au32Factor[12] = {};  // R in 16-bit limbs
    std::uint32_t au32Offset[12] = {};  // C in 16-bit limbs
    // Whether the 16 x 16 product of value limb i and factor limb j goes into
    // its column in two halves, the high one into the next column, because
    // the column's 32-bit sum could overflow otherwise; most go in whole.
    bool abSplit[4][12] = {};
    // Limbs in use while digit k is taken (k as in TFrameLayout).
    unsigned auActiveLimbs[PatternLenOf] = {};
    bool bFits = false;  // every bound held
};

// A lower limb is dropped only when the error it leaves is this small a
// part of one unit of the digits still to come.
constexpr unsigned NarrowDropMargin = 16;

constexpr TPlanNumber ProductOfBases(const TFrameLayout& oLayout, unsigned uFrom) {
    TPlanNumber oProduct = TPlanNumber::Of(1);
    for (unsigned k = uFrom; k < oLayout.uDigitCount; ++k) {
        oProduct = oProduct * TPlanNumber::Of(oLayout.au32DigitBase[k]);
    }
    return oProduct;
}

// Whether the plan writes every value 0 ... u64MaxValue right. f / 2^W must
// lie in [(V + D) / P, (V + 1) / P): the digits of such a fraction are those
// of V, and D covers what the dropped limbs take away (the sum over drops of
// P' / 2^W', P' the product of the digits still to come, W' the bits kept).
// With f between (V R + C) / 2^S - 1 and (V R + C) / 2^S, and E = P R - 2^(W+S)
// >= 0, that holds for all V up to the maximum when
//   P (C - 2^S) >= 2^(W+S) D                 (V = 0 is the tightest), and
//   Vmax E + P C < 2^(W+S)                   (V = Vmax is the tightest).
// The offset C is the smallest that meets the first; the second is checked.
constexpr TNarrowPlan MakeNarrowPlan(const TFrameLayout& oLayout, std::uint32_t u32Bits) {
    TNarrowPlan oPlan{};
    const std::uint64_t u64MaxValue = u32Bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << u32Bits) - 1;
    const TPlanNumber oMaxValue = TPlanNumber::Of(u64MaxValue);
    while (oPlan.uFirstDigit + 1 < oLayout.uDigitCount &&
           oMaxValue < ProductOfBases(oLayout, oPlan.uFirstDigit + 1)) {
        ++oPlan.uFirstDigit;
    }
    const TPlanNumber oProduct = ProductOfBases(oLayout, oPlan.uFirstDigit);
    if (!(oMaxValue < oProduct)) {
        return oPlan;
    }
    // Six bits beyond P leave room for the rounding of R and the drops.
    oPlan.uLimbCount = 1;
    while (24 + 16 * (oPlan.uLimbCount - 1) < oProduct.BitLength() + 6) {
        ++oPlan.uLimbCount;
    }
    oPlan.uFractionBits = 24 + 16 * (oPlan.uLimbCount - 1);
    oPlan.uValueLimbCount = (u32Bits + 15) / 16;

    // Fewest limbs for each digit: drop the lowest while the digits from k
    // on, P', stay below 2^W' / margin.
    unsigned uActive = oPlan.uLimbCount;
    TPlanNumber aoDropProduct[PatternLenOf] = {};
    unsigned auDropBits[PatternLenOf] = {};
    unsigned uDropCount = 0;
    for (unsigned k = oPlan.uFirstDigit; k < oLayout.uDigitCount; ++k) {
        const TPlanNumber oRest = ProductOfBases(oLayout, k);
        while (uActive > 1) {
            const unsigned uKept = 24 + 16 * (uActive - 2);
            if (TPlanNumber::PowerOfTwo(uKept) < oRest * TPlanNumber::Of(NarrowDropMargin)) {
                break;
            }
            --uActive;
            aoDropProduct[uDropCount] = oRest;
            auDropBits[uDropCount] = uKept;
            ++uDropCount;
        }
        oPlan.auActiveLimbs[k] = uActive;
    }

    const unsigned uValueBits = 16 * oPlan.uValueLimbCount;
    for (unsigned uShift = 0; uShift <= 96; uShift += 16) {
        const unsigned uScale = oPlan.uFractionBits + uShift;  // W + S
        const TPlanNumber oScale = TPlanNumber::PowerOfTwo(uScale);
        TPlanNumber oOffset = TPlanNumber::PowerOfTwo(uShift);
        for (unsigned d = 0; d < uDropCount; ++d) {
            oOffset = oOffset + DivideRoundingUp(aoDropProduct[d] * TPlanNumber::PowerOfTwo(uScale - auDropBits[d]),
                                                 oProduct);
        }
        // The pre-shift that leaves R the fewest limbs, V keeping its own.
        bool bFound = false;
        for (unsigned uPreShift = 0; uPreShift < 16 && u32Bits + uPreShift <= uValueBits; ++uPreShift) {
            const TPlanNumber oFactor = DivideRoundingUp(TPlanNumber::PowerOfTwo(uScale - uPreShift), oProduct);
            const TPlanNumber oExcess = oFactor * oProduct * TPlanNumber::PowerOfTwo(uPreShift) - oScale;
            const TPlanNumber oTop = oMaxValue * oExcess + oProduct * oOffset;
            if (oFactor.bOverflow || oExcess.bOverflow || oOffset.bOverflow || oTop.bOverflow ||
                !(oTop < oScale)) {
                continue;
            }
            const unsigned uFactorLimbs = (oFactor.BitLength() + 15) / 16;
            if (bFound && uFactorLimbs >= oPlan.uFactorLimbCount) {
                continue;
            }
            bFound = true;
            oPlan.uShift = uShift;
            oPlan.uPreShift = uPreShift;
            oPlan.uFactorLimbCount = uFactorLimbs;
            for (unsigned i = 0; i < 12; ++i) {
                oPlan.au32Factor[i] = oFactor.Limb16(i);
            }
        }
        if (!bFound) {
            continue;
        }
        if (oPlan.uFactorLimbCount > 12 || (oOffset.BitLength() + 15) / 16 > 12) {
            return oPlan;
        }
        for (unsigned i = 0; i < 12; ++i) {
            oPlan.au32Offset[i] = oOffset.Limb16(i);
        }
        // Column sums bounded by the largest limbs: a product goes in whole
        // while the column stays below 2^32, else in halves.
        const TPlanNumber oMaxShifted = oMaxValue * TPlanNumber::PowerOfTwo(oPlan.uPreShift);
        std::uint64_t u64CarryMax = 0;
        std::uint64_t u64HighMax = 0;  // halves carried up from the column below
        for (unsigned m = 0; m < oPlan.uValueLimbCount + oPlan.uFactorLimbCount + 1; ++m) {
            std::uint64_t u64Sum = u64CarryMax + u64HighMax + oPlan.au32Offset[m < 12 ? m : 11] * (m < 12 ? 1u : 0u);
            u64HighMax = 0;
            for (unsigned i = 0; i < oPlan.uValueLimbCount && i <= m; ++i) {
                if (m - i >= oPlan.uFactorLimbCount) {
                    continue;
                }
                const bool bTopLimb = (oMaxShifted.BitLength() + 15) / 16 == i + 1;
                const std::uint64_t u64LimbMax = bTopLimb ? oMaxShifted.Limb16(i) : 0xFFFFu;
                const std::uint64_t u64Part = u64LimbMax * oPlan.au32Factor[m - i];
                if (u64Sum + u64Part <= 0xFFFFFFFFu) {
                    u64Sum += u64Part;
                } else {
                    oPlan.abSplit[i][m - i] = true;
                    u64Sum += 0xFFFFu;
                    u64HighMax += u64Part >> 16;
                }
            }
            if (u64Sum > 0xFFFFFFFFu) {
                return oPlan;
            }
            u64CarryMax = u64Sum >> 16;
        }
        oPlan.bFits = true;
        return oPlan;
    }
    return oPlan;
}

// Whether a digit's alphabet is a run of consecutive character codes, so
// that its character is the first one plus the digit.
constexpr bool IsAlphabetRun(const char* pcAlphabet, std::uint32_t u32Base) {
    for (std::uint32_t d = 1; d < u32Base; ++d) {
        if (pcAlphabet[d] != static_cast<char>(pcAlphabet[0] + static_cast<int>(d))) {
            return false;
        }
    }
    return true;
}

// Digits for small cores: no division, no table beyond an alphabet that is
// not a run, and only 32 x 32 -> 32-bit multiplies (plus shifts and adds).
template <class CFormatT>
struct TNarrowDigits {
    static constexpr const TFrameLayout& Layout = TFrameTables<CFormatT>::Layout;
    static constexpr std::uint32_t Bits = CFormatT::GetBitSizeFloor();
    static constexpr TNarrowPlan Plan = MakeNarrowPlan(Layout, Bits);

    static_assert(Plan.bFits, "the fraction must carry every frame value's digits");
    static_assert(Bits <= 64 && Plan.uValueLimbCount <= 4);
    static_assert(Plan.uShift % 16 == 0 && Plan.uLimbCount >= 1);
    static_assert(Plan.uFractionBits == 24 + 16 * (Plan.uLimbCount - 1));

    // Writes the digit positions of pcRow only; u64Value must be below 2^B.
    // Usable at compile time, so that the frames can be checked there too.
    static constexpr void Write(char* pcRow, std::uint64_t u64Value) {
        std::uint32_t au32Fraction[Plan.uLimbCount] = {};
        MakeFraction(au32Fraction, u64Value);
        WriteLeadingZeros(pcRow, std::make_index_sequence<Plan.uFirstDigit>{});
        WriteDigits<Plan.uFirstDigit>(pcRow, au32Fraction);
    }

    // Reading needs no division on any core.
    static std::uint64_t Read(const char* pcRow) { return TGroupedDigits<CFormatT>::Read(pcRow); }

private:
    static constexpr unsigned ValueLimbs = Plan.uValueLimbCount;
    static constexpr unsigned FactorLimbs = Plan.uFactorLimbCount;
    static constexpr unsigned LowColumn = Plan.uShift / 16;
    // The fraction's top limb takes column LowColumn + L - 1 and the 8 bits of
    // the one above it.
    static constexpr unsigned TopColumn = LowColumn + Plan.uLimbCount;

    static_assert(ValueLimbs + FactorLimbs >= TopColumn, "columns above the fraction hold nothing");
    static_assert(TopColumn < 12);

    template <std::size_t... Is>
    TOLVEK_NARROW_INLINE static void WriteLeadingZeros(char* pcRow, std::index_sequence<Is...>) {
        ((pcRow[Layout.auDigitPos[Is]] = Layout.apcDigitAlphabet[Is][0]), ...);
    }

    // Limb i of V * 2^h: bits 16 i ... 16 i + 15, without a mask where it
    // has no bit above them.
    template <unsigned I>
    TOLVEK_NARROW_INLINE static std::uint32_t ValueLimb(std::uint32_t u32Low, std::uint32_t u32High) {
        const std::uint32_t u32Word = I < 2 ? u32Low : u32High;
        const std::uint32_t u32Part = I % 2 == 0 ? u32Word : u32Word >> 16;
        if constexpr (16 * (I + 1) >= Bits + Plan.uPreShift || I % 2 == 1) {
            return u32Part;
        } else {
            return u32Part & 0xFFFFu;
        }
    }

    // Adds the 16 x 16 product of value limb I and factor limb M - I to column
    // M, or its high half to column M + 1 where the plan says so.
    template <unsigned M, unsigned I>
    TOLVEK_NARROW_INLINE static void AddPartial(const std::uint32_t (&au32Value)[ValueLimbs], std::uint32_t& u32Sum,
                                                std::uint32_t& u32NextHigh) {
        if constexpr (M >= I && M - I < FactorLimbs) {
            constexpr std::uint32_t u32Factor = Plan.au32Factor[M - I];
            if constexpr (u32Factor != 0) {
                const std::uint32_t u32Part = au32Value[I] * u32Factor;
                if constexpr (Plan.abSplit[I][M - I]) {
                    u32Sum += u32Part & 0xFFFFu;
                    u32NextHigh += u32Part >> 16;
                } else {
                    u32Sum += u32Part;
                }
            }
        }
    }

    template <unsigned M, std::size_t... Is>
    TOLVEK_NARROW_INLINE static void AddPartials(const std::uint32_t (&au32Value)[ValueLimbs], std::uint32_t& u32Sum,
                                                 std::uint32_t& u32NextHigh, std::index_sequence<Is...>) {
        (AddPartial<M, Is>(au32Value, u32Sum, u32NextHigh), ...);
    }

    // Sums the columns of V R + C from the lowest, each in 32 bits with the
    // carry of the one below, and keeps columns LowColumn and up.
    template <unsigned M>
    TOLVEK_NARROW_INLINE static void AddColumns(std::uint32_t (&au32Fraction)[Plan.uLimbCount],
                                                const std::uint32_t (&au32Value)[ValueLimbs], std::uint32_t u32Carry,
                                                std::uint32_t u32High) {
        std::uint32_t u32Sum = u32Carry + u32High + Plan.au32Offset[M];
        std::uint32_t u32NextHigh = 0;
        AddPartials<M>(au32Value, u32Sum, u32NextHigh, std::make_index_sequence<ValueLimbs>{});
        if constexpr (M == TopColumn) {
            au32Fraction[0] |= u32Sum << 16;
        } else {
            if constexpr (M + 1 == TopColumn) {
                au32Fraction[0] = u32Sum & 0xFFFFu;
            } else if constexpr (M >= LowColumn) {
                au32Fraction[TopColumn - 1 - M] = u32Sum & 0xFFFFu;
            }
            AddColumns<M + 1>(au32Fraction, au32Value, u32Sum >> 16, u32NextHigh);
        }
    }

    TOLVEK_NARROW_INLINE static void MakeFraction(std::uint32_t (&au32Fraction)[Plan.uLimbCount],
                                                  std::uint64_t u64Value) {
        constexpr unsigned PreShift = Plan.uPreShift;
        auto u32Low = static_cast<std::uint32_t>(u64Value);
        auto u32High = static_cast<std::uint32_t>(u64Value >> 32);
        if constexpr (PreShift != 0) {
            u32High = u32High << PreShift | u32Low >> (32 - PreShift);
            u32Low <<= PreShift;
        }
        std::uint32_t au32Value[ValueLimbs] = {};
        FillValue(au32Value, u32Low, u32High, std::make_index_sequence<ValueLimbs>{});
        AddColumns<0>(au32Fraction, au32Value, 0, 0);
    }

    template <std::size_t... Is>
    TOLVEK_NARROW_INLINE static void FillValue(std::uint32_t (&au32Value)[ValueLimbs], std::uint32_t u32Low,
                                               std::uint32_t u32High, std::index_sequence<Is...>) {
        ((au32Value[Is] = ValueLimb<Is>(u32Low, u32High)), ...);
    }

    // One digit: the fraction times the base, lowest active limb first; the
    // carry of each limb goes into the one above, and the top limb's bits
    // 24 ... 31 are the digit.
    template <unsigned K>
    TOLVEK_NARROW_INLINE static void WriteDigits(char* pcRow, std::uint32_t (&au32Fraction)[Plan.uLimbCount]) {
        constexpr std::uint32_t u32Base = Layout.au32DigitBase[K];
        static_assert(u32Base < 256, "the top limb's product and carry must fit 32 bits");
        std::uint32_t u32Carry = 0;
        MultiplyLow<Plan.auActiveLimbs[K] - 1>(au32Fraction, u32Base, u32Carry);
        const std::uint32_t u32Top = au32Fraction[0] * u32Base + u32Carry;
        au32Fraction[0] = u32Top & 0xFFFFFFu;
        WriteDigit<K>(pcRow, u32Top >> 24);
        if constexpr (K + 1 < Layout.uDigitCount) {
            WriteDigits<K + 1>(pcRow, au32Fraction);
        }
    }

    template <unsigned LimbV>
    TOLVEK_NARROW_INLINE static void MultiplyLow(std::uint32_t (&au32Fraction)[Plan.uLimbCount], std::uint32_t u32Base,
                            std::uint32_t& u32Carry) {
        if constexpr (LimbV >= 1) {
            const std::uint32_t u32Part = au32Fraction[LimbV] * u32Base + u32Carry;
            au32Fraction[LimbV] = u32Part & 0xFFFFu;
            u32Carry = u32Part >> 16;
            MultiplyLow<LimbV - 1>(au32Fraction, u32Base, u32Carry);
        }
    }

    template <unsigned K>
    TOLVEK_NARROW_INLINE static void WriteDigit(char* pcRow, std::uint32_t u32Digit) {
        constexpr const char* pcAlphabet = Layout.apcDigitAlphabet[K];
        if constexpr (IsAlphabetRun(pcAlphabet, Layout.au32DigitBase[K])) {
            pcRow[Layout.auDigitPos[K]] = static_cast<char>(pcAlphabet[0] + static_cast<int>(u32Digit));
        } else {
            pcRow[Layout.auDigitPos[K]] = pcAlphabet[u32Digit];
        }
    }
};

}  // namespace Protocol::Tolvek::Detail

#undef TOLVEK_NARROW_INLINE

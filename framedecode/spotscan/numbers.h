// SPDX-License-Identifier: MIT
//
// The numbers of spot lines in the strict forms the scanner decides itself:
// each accepts a subset of the grammar's numbers (docs/framedecode.md, "Spot
// files": no blanks, no '+', no digit separators, no exponent), and gives
// its value as the grammar does, the double nearest to the decimal text.
// Anything else is handed back.
#pragma once

#include <cstddef>
#include <cstdint>

namespace SpotScan {

// A piece of a line.
struct TText {
    const char* pc;
    std::size_t uLen;

    bool Is(const char* pcWord, std::size_t uWordLen) const {
        if (uLen != uWordLen) {
            return false;
        }
        for (std::size_t i = 0; i < uLen; ++i) {
            if (pc[i] != pcWord[i]) {
                return false;
            }
        }
        return true;
    }
};

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// 1 ... uMaxDigits ASCII digits (uMaxDigits at most 18).
inline bool Digits(TText oText, std::size_t uMaxDigits, std::uint64_t& ru64Value) {
    if (oText.uLen == 0 || oText.uLen > uMaxDigits) {
        return false;
    }
    std::uint64_t u64 = 0;
    for (std::size_t i = 0; i < oText.uLen; ++i) {
        if (!IsDigit(oText.pc[i])) {
            return false;
        }
        u64 = u64 * 10u + static_cast<std::uint64_t>(oText.pc[i] - '0');
    }
    ru64Value = u64;
    return true;
}

// Exactly uWidth digits.
inline bool FixedDigits(TText oText, std::size_t uWidth, std::uint64_t& ru64Value) {
    return oText.uLen == uWidth && Digits(oText, uWidth, ru64Value);
}

// An optional '-' and 1 ... 3 digits.
inline bool SmallInteger(TText oText, std::int32_t& ri32Value) {
    bool bNegative = false;
    if (oText.uLen > 0 && oText.pc[0] == '-') {
        bNegative = true;
        ++oText.pc;
        --oText.uLen;
    }
    std::uint64_t u64 = 0;
    if (!Digits(oText, 3, u64)) {
        return false;
    }
    const auto i32 = static_cast<std::int32_t>(u64);
    ri32Value = bNegative ? -i32 : i32;
    return true;
}

// Digits with at most one '.', at least one digit, at most uMaxLen
// characters and 15 significant digits, times 10^iScale, as a double. The
// digits make an integer below 2^53 and the scale a power of ten that a
// double holds exactly, so one multiplication or division rounds once: the
// value is the double nearest to the decimal, as float() gives it.
inline bool Decimal(TText oText, std::size_t uMaxLen, int iScale, double& rdValue) {
    if (oText.uLen == 0 || oText.uLen > uMaxLen) {
        return false;
    }
    static constexpr double Powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    std::uint64_t u64Mantissa = 0;
    unsigned uSignificant = 0;
    int iFraction = 0;
    bool bPoint = false;
    bool bDigit = false;
    for (std::size_t i = 0; i < oText.uLen; ++i) {
        const char c = oText.pc[i];
        if (c == '.') {
            if (bPoint) {
                return false;
            }
            bPoint = true;
            continue;
        }
        if (!IsDigit(c)) {
            return false;
        }
        bDigit = true;
        if (bPoint) {
            ++iFraction;
        }
        if (u64Mantissa == 0 && c == '0') {
            continue;  // a leading zero is no significant digit
        }
        if (++uSignificant > 15) {
            return false;
        }
        u64Mantissa = u64Mantissa * 10u + static_cast<std::uint64_t>(c - '0');
    }
    if (!bDigit) {
        return false;
    }
    const int iExponent = iScale - iFraction;
    if (iExponent < -22 || iExponent > 22) {
        return false;
    }
    const auto dMantissa = static_cast<double>(u64Mantissa);
    rdValue = iExponent >= 0 ? dMantissa * Powers[iExponent] : dMantissa / Powers[-iExponent];
    return true;
}

// Like Decimal, but with an optional leading '-': a finite number.
inline bool SignedDecimal(TText oText, std::size_t uMaxLen) {
    if (oText.uLen > 0 && oText.pc[0] == '-') {
        ++oText.pc;
        --oText.uLen;
        --uMaxLen;
    }
    double dIgnored = 0.0;
    return Decimal(oText, uMaxLen, 0, dIgnored);
}

// Unix seconds of a UTC civil time, or -1 where it names no real instant
// of the years 1970 ... 2099 (later or earlier spots are junk).
inline std::int64_t Utc(std::int64_t iYear, std::int64_t iMonth, std::int64_t iDay, std::int64_t iHour,
                        std::int64_t iMinute, std::int64_t iSecond) {
    if (!(iYear >= 1970 && iYear < 2100 && iMonth >= 1 && iMonth <= 12 && iHour >= 0 && iHour < 24 &&
          iMinute >= 0 && iMinute < 60 && iSecond >= 0 && iSecond < 60)) {
        return -1;
    }
    static constexpr std::int64_t DaysBeforeMonth[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    static constexpr std::int64_t MonthLength[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool bLeap = iYear % 4 == 0 && (iYear % 100 != 0 || iYear % 400 == 0);
    const std::int64_t iLength = iMonth == 2 && bLeap ? 29 : MonthLength[iMonth - 1];
    if (iDay < 1 || iDay > iLength) {
        return -1;
    }
    const std::int64_t y = iYear - 1;
    const std::int64_t iDays = y * 365 + y / 4 - y / 100 + y / 400 - 719162 + DaysBeforeMonth[iMonth - 1] +
                               (iMonth > 2 && bLeap ? 1 : 0) + iDay - 1;
    return ((iDays * 24 + iHour) * 60 + iMinute) * 60 + iSecond;
}

}  // namespace SpotScan

// SPDX-License-Identifier: MIT
//
// wsprnet's archive lines (docs/framedecode.md, "Spot files"): spot id, Unix
// time, reporter, reporter's grid, SNR, MHz, call sign, grid, power, then
// columns no spot needs; 15 columns, 14 in old archives. Decided here: the
// common line (printable ASCII, no quote, the right number of fields, every
// number plain) with a call sign and a reporter, and blank lines. The rest is handed back.

#include "verdict.h"

#include <cstddef>
#include <cstdint>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace SpotScan {

namespace {

constexpr std::size_t Columns = 15;
constexpr std::size_t OldColumns = 14;
constexpr std::int64_t LatestTime = 4102444800;  // 2100: later spots are junk
constexpr double MaxHz = 1e12;
// No number of the grammar has a longer text.
constexpr std::size_t MaxDigits = 20;

std::uint32_t Offset(const char* pcLine, TText oText) { return static_cast<std::uint32_t>(oText.pc - pcLine); }

std::uint32_t Length(TText oText) { return static_cast<std::uint32_t>(oText.uLen); }

}  // namespace

TVerdict DecideWsprnet(const char* pcLine, std::size_t uLen, int iKeep, SpotScanFields* pFields) {
    TText aoField[Columns];
    std::size_t uFields = 0;
    std::size_t uStart = 0;
    // A comma at uAt ends a field; false for one too many.
    const auto comma = [&](std::size_t uAt) {
        if (uFields == Columns) {
            return false;
        }
        aoField[uFields++] = TText{pcLine + uStart, uAt - uStart};
        uStart = uAt + 1;
        return true;
    };
    std::size_t i = 0;
#ifdef __SSE2__
    const __m128i oSpace = _mm_set1_epi8(0x1F);
    const __m128i oTilde = _mm_set1_epi8(0x7E);
    const __m128i oQuote = _mm_set1_epi8('"');
    const __m128i oComma = _mm_set1_epi8(',');
    for (; i + 16 <= uLen; i += 16) {
        const __m128i o = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pcLine + i));
        // Signed: bytes from 0x80 on are below the space too.
        const __m128i oBad = _mm_or_si128(_mm_or_si128(_mm_cmpgt_epi8(o, oTilde), _mm_cmpgt_epi8(oSpace, o)),
                                          _mm_cmpeq_epi8(o, oQuote));
        if (_mm_movemask_epi8(oBad) != 0) {
            return Handback;
        }
        for (auto uCommas = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(o, oComma))); uCommas != 0;
             uCommas &= uCommas - 1) {
            if (!comma(i + static_cast<std::size_t>(__builtin_ctz(uCommas)))) {
                return Handback;  // too many fields
            }
        }
    }
#endif
    for (; i + 8 <= uLen; i += 8) {
        const std::uint64_t u64 = Load8(pcLine + i);
        if (Unprintable8(u64) || Marked8(u64, '"')) {
            return Handback;
        }
        for (std::uint64_t u64Commas = Marked8(u64, ','); u64Commas != 0; u64Commas &= u64Commas - 1) {
            if (!comma(i + FirstMarked8(u64Commas))) {
                return Handback;  // too many fields
            }
        }
    }
    for (; i < uLen; ++i) {
        const auto u8 = static_cast<unsigned char>(pcLine[i]);
        if (u8 < 0x20u || u8 > 0x7Eu || u8 == '"') {
            return Handback;
        }
        if (u8 == ',' && !comma(i)) {
            return Handback;
        }
    }
    if (uFields == Columns) {
        return Handback;
    }
    aoField[uFields++] = TText{pcLine + uStart, uLen - uStart};
    if (uFields != Columns && uFields != OldColumns) {
        return uFields == 1 && Blank(pcLine, uLen) ? Skip(SPOTSCAN_REASON_BLANK_LINE) : Handback;
    }
    std::uint64_t u64Time = 0;
    if (!Digits(aoField[1], 10, u64Time) || u64Time >= static_cast<std::uint64_t>(LatestTime)) {
        return Handback;
    }
    std::int32_t i32Snr = 0;
    if (!SmallInteger(aoField[4], i32Snr)) {
        return Handback;
    }
    double dHz = 0.0;
    if (!Decimal(aoField[5], MaxDigits, 6, dHz) || !(dHz > 0.0 && dHz < MaxHz)) {
        return Handback;
    }
    std::int32_t i32Power = SPOTSCAN_NO_POWER;
    if (aoField[8].uLen != 0) {
        if (!SmallInteger(aoField[8], i32Power)) {
            return Handback;
        }
    }
    const TText oCall = aoField[6];
    // No reporter: no receiver to name, and not this station's own.
    if (oCall.uLen == 0 || Blank(aoField[2].pc, aoField[2].uLen)) {
        return Handback;
    }
    if (!Keeps(iKeep, oCall)) {
        return Ordinary;
    }
    if (pFields != nullptr) {
        pFields->time = static_cast<std::int64_t>(u64Time);
        pFields->frequency_hz = dHz;
        pFields->snr = i32Snr;
        pFields->power_dbm = i32Power;
        pFields->reporter = Offset(pcLine, aoField[2]);
        pFields->reporter_length = Length(aoField[2]);
        pFields->reporter_grid = Offset(pcLine, aoField[3]);
        pFields->reporter_grid_length = Length(aoField[3]);
        pFields->callsign = Offset(pcLine, oCall);
        pFields->callsign_length = Length(oCall);
        pFields->locator = Offset(pcLine, aoField[7]);
        pFields->locator_length = Length(aoField[7]);
    }
    return Spot;
}

}  // namespace SpotScan

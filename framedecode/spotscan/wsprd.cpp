// SPDX-License-Identifier: MIT
//
// wsprd's lines, in wspr_spots.txt and ALL_WSPR.TXT (docs/framedecode.md,
// "Spot files"):
//   date time sync snr dt MHz message drift cycles jitter          (spots)
//   date time snr dt MHz message drift sync pass blocksize jitter
//     decodetype hard-errors cycles metric                         (ALL_WSPR since 2.0)
// with a message of two or three words ending in the power. Decided here:
// blank lines, and spots in those two layouts whose every number is plain
// and whose call sign the quick filter refuses. Early wsprd's layout, the
// programs' notes of their own transmissions and everything unusual are
// handed back.

#include "verdict.h"

#include <cstddef>
#include <cstdint>

namespace SpotScan {

namespace {

constexpr std::size_t MaxNumberText = 24;  // digits, sign and point: the grammar's cap
constexpr double MaxHz = 1e12;

// yymmdd and hhmm of a real instant of the years 2000 ... 2099.
bool DateTime(TText oDate, TText oTime) {
    std::uint64_t u64Date = 0;
    std::uint64_t u64Time = 0;
    if (!FixedDigits(oDate, 6, u64Date) || !FixedDigits(oTime, 4, u64Time)) {
        return false;
    }
    const auto i = [](std::uint64_t u64) { return static_cast<std::int64_t>(u64); };
    return Utc(2000 + i(u64Date / 10000), i(u64Date / 100 % 100), i(u64Date % 100), i(u64Time / 100),
               i(u64Time % 100), 0) >= 0;
}

// A word written as an integer, whatever its length: digits with an
// optional sign (what tells the layouts apart). Only printable words come
// here, which hold no blanks.
bool IntegerText(TText oText) {
    if (oText.uLen > 0 && (oText.pc[0] == '-' || oText.pc[0] == '+')) {
        ++oText.pc;
        --oText.uLen;
    }
    if (oText.uLen == 0) {
        return false;
    }
    for (std::size_t i = 0; i < oText.uLen; ++i) {
        if (!IsDigit(oText.pc[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

TVerdict DecideWsprd(const char* pcLine, std::size_t uLen, int iKeep) {
    if (!Printable(pcLine, uLen)) {
        return Handback;
    }
    const TWords oWords(pcLine, uLen);
    if (oWords.uCount == 0) {
        return Skip(SPOTSCAN_REASON_BLANK_LINE);
    }
    if (oWords.bMore) {
        return Handback;
    }
    const TText* aoWord = oWords.aoWord;
    const std::size_t uWords = oWords.uCount;
    if (uWords < 2 || !DateTime(aoWord[0], aoWord[1])) {
        return Handback;
    }
    // A note of an own transmission starts the same way: handed back.
    if (uWords > 4 && (aoWord[2].Is("Transmitting", 12) ||
                       (aoWord[3].Is("Transmitting", 12) && aoWord[4].Is("on", 2)))) {
        return Handback;
    }
    // Numbers before and after the message, as the layout has them.
    std::size_t uLead = 0;
    std::size_t uTrail = 0;
    const std::size_t n = uWords - 2;
    if (n == 14 || n == 15) {
        uLead = 3;
        uTrail = 9;
    } else if (n == 9 || n == 10) {
        if (n == 9 && !IntegerText(aoWord[uWords - 4])) {
            return Handback;  // early wsprd's layout
        }
        uLead = 4;
        uTrail = 3;
    } else {
        return Handback;
    }
    for (std::size_t i = 2; i < 2 + uLead; ++i) {
        if (!SignedDecimal(aoWord[i], MaxNumberText)) {
            return Handback;
        }
    }
    for (std::size_t i = uWords - uTrail; i < uWords; ++i) {
        if (!SignedDecimal(aoWord[i], MaxNumberText)) {
            return Handback;
        }
    }
    std::int32_t i32Snr = 0;
    if (!SmallInteger(aoWord[2 + uLead - 3], i32Snr)) {
        return Handback;
    }
    double dHz = 0.0;
    if (!Decimal(aoWord[2 + uLead - 1], MaxNumberText, 6, dHz) || !(dHz > 0.0 && dHz < MaxHz)) {
        return Handback;
    }
    // The message: call sign, locator (of a type 1 or 3 message) and power.
    const std::size_t uFirst = 2 + uLead;
    const std::size_t uMessage = uWords - uTrail - uFirst;
    std::int32_t i32Power = 0;
    if (!SmallInteger(aoWord[uFirst + uMessage - 1], i32Power) || i32Power < 0 || i32Power > 99) {
        return Handback;
    }
    TText oCall = aoWord[uFirst];
    if (oCall.uLen >= 2 && oCall.pc[0] == '<' && oCall.pc[oCall.uLen - 1] == '>') {
        oCall = TText{oCall.pc + 1, oCall.uLen - 2};
        if (oCall.Is("...", 3)) {
            oCall.uLen = 0;
        }
    }
    return Keeps(iKeep, oCall) ? Handback : Ordinary;
}

}  // namespace SpotScan

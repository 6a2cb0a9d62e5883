// SPDX-License-Identifier: MIT
//
// WSJT-X's ALL.TXT since 2.0 (docs/framedecode.md, "Spot files"):
//   yyMMdd_hhmmss  dial-MHz  Rx|Tx  MODE  snr  dt  audio-Hz  message
// Decided here, for lines that start with the time stamp: blank lines, the
// program's own transmissions ("Tx", "Transmitting") and decodes of modes
// that are no spots (FT8 fills most of the file). FT4 and JT9 decodes, the
// lines of WSJT-X 1.x (read with the header above them) and everything
// unusual are handed back.

#include "verdict.h"

#include <cstddef>

namespace SpotScan {

namespace {

// yyMMdd_hhmmss or yyMMdd_hhmm, by its shape alone: 11 or 13 characters, '_' the seventh.
bool IsStamp(TText oWord) { return (oWord.uLen == 11 || oWord.uLen == 13) && oWord.pc[6] == '_'; }

}  // namespace

TVerdict DecideAllTxt(const char* pcLine, std::size_t uLen) {
    if (!Printable(pcLine, uLen)) {
        return Handback;
    }
    const TWords oWords(pcLine, uLen, 7);
    if (oWords.uCount == 0) {
        return Skip(SPOTSCAN_REASON_BLANK_LINE);
    }
    const TText* aoWord = oWords.aoWord;
    if (!IsStamp(aoWord[0]) || oWords.uCount < 3) {
        return Handback;
    }
    if (aoWord[1].Is("Transmitting", 12) || aoWord[2].Is("Tx", 2)) {
        return Skip(SPOTSCAN_REASON_OWN_TRANSMISSION);
    }
    if (oWords.uCount < 8 || !aoWord[2].Is("Rx", 2)) {
        return Handback;
    }
    if (aoWord[3].Is("FT4", 3) || aoWord[3].Is("JT9", 3)) {
        return Handback;
    }
    return Skip(SPOTSCAN_REASON_OTHER_MODE);
}

}  // namespace SpotScan

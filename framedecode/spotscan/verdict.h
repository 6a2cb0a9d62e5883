// SPDX-License-Identifier: MIT
//
// The verdict on one line of a spot file, kind by kind: what the grammar of
// its kind (docs/framedecode.md, "Spot files") makes of it, where that is
// plain, and otherwise "hand it back".
#pragma once

#include "../spotscan.h"
#include "numbers.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace SpotScan {

struct TVerdict {
    std::uint8_t u8Verdict;  // SPOTSCAN_VERDICT_ ...
    std::uint8_t u8Reason;   // SPOTSCAN_REASON_ ..., for SPOTSCAN_VERDICT_SKIP
};

constexpr TVerdict Handback{SPOTSCAN_VERDICT_HANDBACK, 0};
constexpr TVerdict Ordinary{SPOTSCAN_VERDICT_ORDINARY, 0};
constexpr TVerdict Spot{SPOTSCAN_VERDICT_SPOT, 0};
constexpr TVerdict Skip(int iReason) { return TVerdict{SPOTSCAN_VERDICT_SKIP, static_cast<std::uint8_t>(iReason)}; }

// The quick filter of a schema format on a call sign or message
// (SPOTSCAN_KEEP_..., whose rules spotscan_codes.h states).
inline bool Keeps(int iKeep, TText oText) {
    switch (iKeep) {
        case SPOTSCAN_KEEP_WSPR:
            return oText.uLen == 6 && (oText.pc[0] == '0' || oText.pc[0] == '1' || oText.pc[0] == 'Q') &&
                   IsDigit(oText.pc[1]) && IsDigit(oText.pc[2]);
        case SPOTSCAN_KEEP_FT4:
            return oText.uLen == 13 && oText.pc[0] == 'C' && oText.pc[1] == 'Q' && oText.pc[2] == ' ' &&
                   oText.pc[3] == '4' && oText.pc[4] == 'N';
        case SPOTSCAN_KEEP_JT9:
            return oText.uLen > 0 && oText.uLen <= 13;
        default:
            return true;  // no filter: every spot is let through
    }
}

// Whether every byte is printable ASCII (space to '~'): no control
// character, no blank other than the space, nothing that is not ASCII.
inline bool Printable(const char* pcLine, std::size_t uLen) {
    for (std::size_t i = 0; i < uLen; ++i) {
        const auto u8 = static_cast<unsigned char>(pcLine[i]);
        if (u8 < 0x20u || u8 > 0x7Eu) {
            return false;
        }
    }
    return true;
}

// Eight bytes at a time: a word of the line, and marks (0x80) in the bytes
// that equal a character, exactly; whether any byte is unprintable.
inline std::uint64_t Load8(const char* pc) {
    std::uint64_t u64;
    std::memcpy(&u64, pc, sizeof(u64));
    return u64;
}

constexpr std::uint64_t Ones8 = 0x0101010101010101u;
constexpr std::uint64_t Lows8 = 0x7F7F7F7F7F7F7F7Fu;
constexpr std::uint64_t Highs8 = 0x8080808080808080u;

inline std::uint64_t Marked8(std::uint64_t u64, char c) {
    const std::uint64_t u64Zero = u64 ^ (Ones8 * static_cast<unsigned char>(c));
    return ~(((u64Zero & Lows8) + Lows8) | u64Zero | Lows8);
}

inline bool Unprintable8(std::uint64_t u64) {
    const std::uint64_t u64Below = (u64 - Ones8 * 0x20u) & ~u64 & Highs8;  // a byte below the space
    const std::uint64_t u64Above = ((u64 + Ones8) | u64) & Highs8;         // a byte above '~'
    return (u64Below | u64Above) != 0;
}

// The byte index of the first mark (the word read little endian).
inline std::size_t FirstMarked8(std::uint64_t u64Marks) {
    return static_cast<std::size_t>(__builtin_ctzll(u64Marks)) / 8u;
}

inline bool Blank(const char* pcLine, std::size_t uLen) {
    for (std::size_t i = 0; i < uLen; ++i) {
        if (pcLine[i] != ' ') {
            return false;
        }
    }
    return true;
}

// The words of a printable line, split at runs of spaces; at most MaxWords
// (a line with more has bMore set).
struct TWords {
    static constexpr std::size_t MaxWords = 20;
    TText aoWord[MaxWords];
    std::size_t uCount = 0;
    bool bMore = false;

    // With uMaxSplit, the last word is the rest of the line after that many
    // words and the spaces after them, trailing spaces and all.
    TWords(const char* pcLine, std::size_t uLen, std::size_t uMaxSplit = MaxWords) {
        std::size_t i = 0;
        while (true) {
            while (i < uLen && pcLine[i] == ' ') {
                ++i;
            }
            if (i == uLen) {
                return;
            }
            if (uCount == MaxWords) {
                bMore = true;
                return;
            }
            const std::size_t uStart = i;
            if (uCount == uMaxSplit) {
                aoWord[uCount++] = TText{pcLine + uStart, uLen - uStart};
                return;
            }
            while (i < uLen && pcLine[i] != ' ') {
                ++i;
            }
            aoWord[uCount++] = TText{pcLine + uStart, i - uStart};
        }
    }
};

TVerdict DecideWsprnet(const char* pcLine, std::size_t uLen, int iKeep, SpotScanFields* pFields);
TVerdict DecideWsprd(const char* pcLine, std::size_t uLen, int iKeep);
TVerdict DecideAllTxt(const char* pcLine, std::size_t uLen);

// The verdict for a kind; pFields is filled for SPOTSCAN_VERDICT_SPOT.
inline TVerdict Decide(int iKind, int iKeep, const char* pcLine, std::size_t uLen, SpotScanFields* pFields) {
    switch (iKind) {
        case SPOTSCAN_KIND_WSPRNET:
            return DecideWsprnet(pcLine, uLen, iKeep, pFields);
        case SPOTSCAN_KIND_WSPRD_SPOTS:
        case SPOTSCAN_KIND_ALL_WSPR:
            return DecideWsprd(pcLine, uLen, iKeep);
        default:
            return DecideAllTxt(pcLine, uLen);
    }
}

}  // namespace SpotScan

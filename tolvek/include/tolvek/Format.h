// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>

#include "tolvek/detail/FormatElement.h"

namespace Protocol::Tolvek {

namespace Detail {

constexpr std::size_t StrLen(const char* pcText) {
    std::size_t uLen = 0;
    while (pcText[uLen] != '\0') {
        ++uLen;
    }
    return uLen;
}

// The table rules the codec relies on: entries other than 'S' and the empty
// slot have exactly u32Base distinct characters; 'S' carries no payload; the
// fallback slot 0 is a single-character literal.
template <unsigned N>
constexpr bool AreElementsWellFormed(const TFormatElement (&aElements)[N]) {
    if (aElements[0].u32Base != 1 || aElements[0].pcAlphabet == nullptr ||
        StrLen(aElements[0].pcAlphabet) != 1) {
        return false;
    }
    for (unsigned i = 0; i < N; ++i) {
        const TFormatElement& oElement = aElements[i];
        if (oElement.cSymbol == '\0') {
            if (oElement.u32Base != 0 || oElement.pcAlphabet != nullptr) {
                return false;
            }
            continue;
        }
        if (oElement.pcAlphabet == nullptr || oElement.pcAlphabet[0] == '\0') {
            return false;
        }
        if (oElement.cSymbol == 'S') {
            if (oElement.u32Base != 1) {
                return false;
            }
            continue;
        }
        const std::size_t uLen = StrLen(oElement.pcAlphabet);
        if (oElement.u32Base == 0 || oElement.u32Base != uLen || uLen >= 256) {
            return false;
        }
        for (std::size_t a = 0; a < uLen; ++a) {
            for (std::size_t b = a + 1; b < uLen; ++b) {
                if (oElement.pcAlphabet[a] == oElement.pcAlphabet[b]) {
                    return false;
                }
            }
        }
    }
    return true;
}

}  // namespace Detail

// A pattern format: a 13-character pattern and the element table that gives
// its characters their bases and alphabets. Every query is a pure function of
// these constants, so all of them can run at compile time; the encoder uses
// the tables derived from them (detail/FrameCodec.h) rather than these scans.
template <unsigned N, const TFormatElement (&Elements)[N], const char* Pattern>
class CFormat {
public:
    static constexpr std::size_t PatternLen = 13;

    static_assert(Detail::StrLen(Pattern) == PatternLen, "a pattern has exactly 13 characters");
    static_assert(Detail::AreElementsWellFormed(Elements), "element table breaks its rules");

    static constexpr std::size_t GetLen() { return PatternLen; }

    static constexpr const char* GetPattern() { return Pattern; }

    static constexpr char GetPatternCharacter(unsigned uPos) {
        return uPos < PatternLen ? Pattern[uPos] : ' ';
    }

    static constexpr std::uint32_t GetBase(char c) {
        for (unsigned i = 0; i < N; ++i) {
            if (Elements[i].cSymbol == c) {
                return Elements[i].u32Base;
            }
        }
        return 1;
    }

    static constexpr std::uint32_t GetBase(unsigned uPos) {
        return uPos < PatternLen ? GetBase(Pattern[uPos]) : 0;
    }

    // Product of the bases from uPos to the end, wrapping modulo 2^64;
    // GetPermutationsRightSide(j + 1) is the weight of position j.
    static constexpr std::uint64_t GetPermutationsRightSide(unsigned uPos) {
        std::uint64_t u64Product = 1;
        for (unsigned k = uPos; k < PatternLen; ++k) {
            u64Product *= GetBase(k);
        }
        return u64Product;
    }

    static constexpr std::uint64_t GetMaxPermutations() { return GetPermutationsRightSide(0); }

    // Index of the highest set bit of the number of distinct frames: the
    // largest B with 2^B <= permutations, found exactly in integers.
    static constexpr std::uint32_t GetBitSizeFloor() {
        std::uint64_t u64Rest = GetMaxPermutations();
        std::uint32_t u32Bits = 0;
        while (u64Rest > 1) {
            u64Rest >>= 1;
            ++u32Bits;
        }
        return u32Bits;
    }

    static constexpr int GetSeqNrIdx() {
        for (unsigned k = 0; k < PatternLen; ++k) {
            if (Pattern[k] == 'S') {
                return static_cast<int>(k);
            }
        }
        return -1;
    }

    // The entry for the pattern character at uPos, or the fallback slot 0.
    static constexpr const TFormatElement* GetFormatElement(unsigned uPos) {
        const char c = GetPatternCharacter(uPos);
        for (unsigned i = 0; i < N; ++i) {
            if (Elements[i].cSymbol == c) {
                return &Elements[i];
            }
        }
        return &Elements[0];
    }

    // Without a sequence position this yields the fallback slot's character.
    static constexpr char SequenceNrMap(std::uint8_t u8Nr) {
        const TFormatElement* pElement = GetFormatElement(static_cast<unsigned>(GetSeqNrIdx()));
        return pElement->pcAlphabet[u8Nr % Detail::StrLen(pElement->pcAlphabet)];
    }

    static constexpr char CustomBaseMap(unsigned uPos, unsigned uDigit) {
        const TFormatElement* pElement = GetFormatElement(uPos);
        if (uDigit < pElement->u32Base && pElement->pcAlphabet != nullptr) {
            return pElement->pcAlphabet[uDigit];
        }
        return pElement->cSymbol;
    }

    // The digit c stands for at uPos; 0 for a character outside the alphabet
    // and at literal and sequence positions.
    static constexpr unsigned CustomBaseToDec(unsigned uPos, char c) {
        const TFormatElement* pElement = GetFormatElement(uPos);
        if (pElement->pcAlphabet == nullptr || pElement->cSymbol == 'S') {
            return 0;
        }
        for (unsigned i = 0; pElement->pcAlphabet[i] != '\0'; ++i) {
            if (pElement->pcAlphabet[i] == c) {
                return i;
            }
        }
        return 0;
    }
};

}  // namespace Protocol::Tolvek

// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

#include "tolvek/Config.h"
#include "tolvek/detail/FrameCodec.h"

namespace Protocol::Tolvek {

// Why a text is not a frame the encoder could have made.
enum class TFrameFault : std::uint8_t {
    None,
    WrongLength,      // not exactly 13 characters
    WrongLiteral,     // a fixed character differs from the pattern
    BadSequence,      // not the sequence character of frames 0 ... MaxSubframes - 1
    OutsideAlphabet,  // not a character of its position's alphabet
    ValueTooLarge,    // the digits carry more than the frame's bits
};

// The first fault of a text, and where it is: the index of the character at
// fault; for a wrong length, the length found (13 when the text is longer).
struct TFrameVerdict {
    TFrameFault eFault;
    std::uint8_t u8Pos;
};

constexpr const char* GetFrameFaultText(TFrameFault eFault) {
    switch (eFault) {
        case TFrameFault::None:
            return "ok";
        case TFrameFault::WrongLength:
            return "not 13 characters long";
        case TFrameFault::WrongLiteral:
            return "not the pattern's fixed character";
        case TFrameFault::BadSequence:
            return "not a sequence character";
        case TFrameFault::OutsideAlphabet:
            return "outside the position's alphabet";
        case TFrameFault::ValueTooLarge:
            return "value needs more bits than a frame carries";
    }
    return "unknown fault";
}

// Recognises the frames of one format among arbitrary texts: whether the
// encoder, writing at most MaxSubframesV frames, could have made a text. The
// decoder is lenient on purpose; this tells whether decoding a text gives the
// bits a sender encoded.
template <class CFormatT, unsigned MaxSubframesV = MaxSubframes>
class CFrameCheckT {
    using TCodec = TFrameCodec<CFormatT>;
    static constexpr std::size_t PatternLen = CFormatT::PatternLen;

public:
    using CFormatType = CFormatT;
    // Frame i carries sequence character i modulo the alphabet's length, so
    // only the first this many characters of that alphabet ever occur.
    static constexpr std::uint32_t SeqNrCount =
        TCodec::Layout.u32SeqAlphabetLen < MaxSubframesV ? TCodec::Layout.u32SeqAlphabetLen : MaxSubframesV;
    static_assert(SeqNrCount >= 1);

    // Reads at most PatternLen + 1 characters of the NUL-terminated pcText.
    static constexpr TFrameVerdict Check(const char* pcText) {
        std::size_t uLen = 0;
        while (uLen <= PatternLen && pcText[uLen] != '\0') {
            ++uLen;
        }
        return Check(pcText, uLen);
    }

    // Reads at most PatternLen characters of pcText, which holds uLen; a NUL
    // among them is a character like any other, and in no alphabet. Every
    // frame the encoder writes passes; the value is compared digit by digit
    // with the largest one, so nothing wraps around.
    static constexpr TFrameVerdict Check(const char* pcText, std::size_t uLen) {
        if (uLen != PatternLen) {
            return {TFrameFault::WrongLength, static_cast<std::uint8_t>(uLen < PatternLen ? uLen : PatternLen)};
        }
        unsigned k = 0;
        for (unsigned j = 0; j < PatternLen; ++j) {
            const char c = pcText[j];
            if (static_cast<int>(j) == TCodec::SeqNrIdx) {
                if (GetSeqIdx(c) < 0) {
                    return {TFrameFault::BadSequence, static_cast<std::uint8_t>(j)};
                }
            } else if (k < TCodec::Layout.uDigitCount && TCodec::Layout.auDigitPos[k] == j) {
                if (TCodec::Layout.apcDigitAlphabet[k][GetDigit(k, c)] != c) {
                    return {TFrameFault::OutsideAlphabet, static_cast<std::uint8_t>(j)};
                }
                ++k;
            } else if (c != TCodec::Layout.acTemplate[j]) {
                return {TFrameFault::WrongLiteral, static_cast<std::uint8_t>(j)};
            }
        }
        for (k = 0; k < TCodec::Layout.uDigitCount; ++k) {
            const std::uint32_t u32Digit = GetDigit(k, pcText[TCodec::Layout.auDigitPos[k]]);
            if (u32Digit != TCodec::Layout.au32MaxDigit[k]) {
                if (u32Digit > TCodec::Layout.au32MaxDigit[k]) {
                    return {TFrameFault::ValueTooLarge,
                            static_cast<std::uint8_t>(TCodec::Layout.auDigitPos[k])};
                }
                break;
            }
        }
        return {TFrameFault::None, 0};
    }

    // The frame number a text's sequence character stands for (0 ...
    // SeqNrCount - 1), or -1 where there is none (no sequence position, a text
    // too short, or another character). Reads no further than the sequence
    // position.
    static constexpr int GetSeqNr(const char* pcText) {
        if constexpr (TCodec::SeqNrIdx < 0) {
            return -1;
        } else {
            for (int j = 0; j < TCodec::SeqNrIdx; ++j) {
                if (pcText[j] == '\0') {
                    return -1;
                }
            }
            return GetSeqIdx(pcText[TCodec::SeqNrIdx]);
        }
    }

private:
    static constexpr int GetSeqIdx(char c) {
        for (std::uint32_t i = 0; i < SeqNrCount; ++i) {
            if (TCodec::Layout.pcSeqAlphabet[i] == c) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    static constexpr std::uint32_t GetDigit(unsigned k, char c) {
        return TCodec::Reverse.au8Digit[k][static_cast<unsigned char>(c)];
    }
};

}  // namespace Protocol::Tolvek

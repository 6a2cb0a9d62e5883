// SPDX-License-Identifier: MIT
#pragma once

// The simplest fast encoder and decoder of a full set of eight frames that we
// know, written apart from the library from the format's own queries: one
// division by a constant for the leading digit, one 128-bit product for a
// binary fraction of the rest, one multiply per further digit; decoding by
// Horner's rule over a character-to-digit table. It shows what the library's
// pair tables and short chains gain over it.

#include <tolvek/Tolvek.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace TolvekBench {

__extension__ typedef unsigned __int128 TU128;

template <class CFormatT>
struct TSimpleReference {
    static constexpr unsigned Len = CFormatT::PatternLen;
    static constexpr std::uint32_t Bits = CFormatT::GetBitSizeFloor();
    static constexpr std::uint32_t Frames = 8;
    static constexpr std::uint32_t Bytes = Frames * Bits / 8;
    static constexpr std::uint64_t MaxValue = (std::uint64_t{1} << Bits) - 1;

    struct TTables {
        unsigned uCount = 0;
        unsigned auPos[Len] = {};
        std::uint32_t au32Base[Len] = {};
        const char* apcAlphabet[Len] = {};
        std::uint8_t aau8Digit[Len][256] = {};
        char acTemplate[Len] = {};
        unsigned uLead = 0;
        std::uint64_t u64LeadWeight = 0;
        std::uint64_t u64Reciprocal = 0;
        unsigned uShift = 0;  // 0: no reciprocal is exact
    };

    static constexpr TTables Make() {
        TTables o{};
        for (unsigned j = 0; j < Len; ++j) {
            o.acTemplate[j] = CFormatT::GetPatternCharacter(j);
            if (static_cast<int>(j) != CFormatT::GetSeqNrIdx() && CFormatT::GetBase(j) > 1) {
                o.auPos[o.uCount] = j;
                o.au32Base[o.uCount] = CFormatT::GetBase(j);
                o.apcAlphabet[o.uCount] = CFormatT::GetFormatElement(j)->pcAlphabet;
                for (unsigned d = CFormatT::GetBase(j); d-- > 0;) {
                    o.aau8Digit[o.uCount][static_cast<unsigned char>(o.apcAlphabet[o.uCount][d])] =
                        static_cast<std::uint8_t>(d);
                }
                ++o.uCount;
            }
        }
        // Leading digits whose weight is above every frame value are always 0:
        // they go into the template, and the first digit after them leads.
        TU128 u128Rest = 1;  // exact product of the bases after digit uLead
        for (unsigned k = 1; k < o.uCount; ++k) {
            u128Rest *= o.au32Base[k];
        }
        while (u128Rest > MaxValue) {
            o.acTemplate[o.auPos[o.uLead]] = o.apcAlphabet[o.uLead][0];
            ++o.uLead;
            u128Rest /= o.au32Base[o.uLead];
        }
        o.u64LeadWeight = static_cast<std::uint64_t>(u128Rest);
        // The low K bits of value * ceil(2^K / rest), cut to 64 and rounded
        // up when K > 64, lie in [r / rest, (r + 1) / rest) * 2^64 for r =
        // value mod rest when value * error < (2^64 - rest) * 2^(K - 64).
        for (unsigned K = 64; K < 128 && o.uShift == 0; ++K) {
            const TU128 u128Pow = TU128{1} << K;
            const TU128 u128M = (u128Pow - 1) / u128Rest + 1;
            const TU128 u128Room = K == 64 ? u128Pow : ((TU128{1} << 64) - u128Rest) << (K - 64);
            if (u128M >> 64 == 0 && (u128M * u128Rest - u128Pow) * MaxValue < u128Room) {
                o.u64Reciprocal = static_cast<std::uint64_t>(u128M);
                o.uShift = K;
            }
        }
        return o;
    }

    static constexpr TTables Tables = Make();
    static_assert(Tables.uShift != 0);

    static void WriteFrame(char* pcRow, std::uint64_t u64Value, unsigned uSeqNr) {
        std::memcpy(pcRow, Tables.acTemplate, Len);
        if constexpr (CFormatT::GetSeqNrIdx() >= 0) {
            pcRow[CFormatT::GetSeqNrIdx()] = CFormatT::SequenceNrMap(static_cast<std::uint8_t>(uSeqNr));
        }
        pcRow[Tables.auPos[Tables.uLead]] = Tables.apcAlphabet[Tables.uLead][u64Value / Tables.u64LeadWeight];
        const TU128 u128Start = TU128{u64Value} * Tables.u64Reciprocal;
        std::uint64_t u64Fraction =
            static_cast<std::uint64_t>(u128Start >> (Tables.uShift - 64)) + (Tables.uShift > 64 ? 1 : 0);
        for (unsigned k = Tables.uLead + 1; k < Tables.uCount; ++k) {
            const TU128 u128Next = TU128{u64Fraction} * Tables.au32Base[k];
            pcRow[Tables.auPos[k]] = Tables.apcAlphabet[k][static_cast<std::uint64_t>(u128Next >> 64)];
            u64Fraction = static_cast<std::uint64_t>(u128Next);
        }
    }

    static std::uint64_t ReadFrame(const char* pcRow) {
        std::uint64_t u64Value = 0;
        for (unsigned k = 0; k < Tables.uCount; ++k) {
            u64Value = u64Value * Tables.au32Base[k] +
                       Tables.aau8Digit[k][static_cast<unsigned char>(pcRow[Tables.auPos[k]])];
        }
        return u64Value;
    }

    // Bits i*B ... i*B + B - 1 of a buffer of Bytes bytes: one 16-byte window
    // that stays inside it.
    static std::uint64_t LoadFrame(const std::uint8_t* pu8Raw, unsigned i) {
        const unsigned uBit = i * Bits;
        const unsigned uStart = uBit / 8 + 16 <= Bytes ? uBit / 8 : Bytes - 16;
        std::uint64_t au64Window[2];
        std::memcpy(au64Window, pu8Raw + uStart, 16);
        const TU128 u128Window = TU128{au64Window[1]} << 64 | au64Window[0];
        return static_cast<std::uint64_t>(u128Window >> (uBit - 8 * uStart)) & MaxValue;
    }

    static void Encode(char (*pacRows)[14], const std::uint8_t* pu8Raw) {
        for (unsigned i = 0; i < Frames; ++i) {
            WriteFrame(pacRows[i], LoadFrame(pu8Raw, i), i);
        }
    }

    static void Decode(const char (*pacRows)[14], std::uint8_t* pu8Out) {
        TU128 u128Bits = 0;
        unsigned uFill = 0;
        std::uint8_t* pu8Next = pu8Out;
        for (unsigned i = 0; i < Frames; ++i) {
            u128Bits |= TU128{ReadFrame(pacRows[i]) & MaxValue} << uFill;
            uFill += Bits;
            if (uFill >= 64) {
                const auto u64Word = static_cast<std::uint64_t>(u128Bits);
                std::memcpy(pu8Next, &u64Word, 8);
                pu8Next += 8;
                u128Bits >>= 64;
                uFill -= 64;
            }
        }
        for (unsigned b = 0; b < uFill / 8; ++b) {
            pu8Next[b] = static_cast<std::uint8_t>(u128Bits >> (8 * b));
        }
    }
};

}  // namespace TolvekBench

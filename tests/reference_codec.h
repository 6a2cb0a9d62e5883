// SPDX-License-Identifier: MIT
#pragma once

// The frame algorithms written out literally with the format's own queries:
// one bit at a time, division by the (wrapped) weights, alphabet scans. The
// tests hold the library's derived-table code against it.

#include <tolvek/Tolvek.h>

#include <cstdint>
#include <string>
#include <vector>

namespace TolvekTest {

inline bool GetBit(const std::uint8_t* pu8Bytes, std::uint32_t u32Bit) {
    return ((pu8Bytes[u32Bit / 8] >> (u32Bit % 8)) & 1u) != 0;
}

inline void SetBit(std::uint8_t* pu8Bytes, std::uint32_t u32Bit, bool bValue) {
    const auto u8Mask = static_cast<std::uint8_t>(1u << (u32Bit % 8));
    pu8Bytes[u32Bit / 8] = static_cast<std::uint8_t>(
        bValue ? (pu8Bytes[u32Bit / 8] | u8Mask) : (pu8Bytes[u32Bit / 8] & ~u8Mask));
}

template <class CFormatT>
void ReferenceEncodeFrame(char* pcRow, std::uint64_t u64Value, std::uint8_t u8SeqNr) {
    for (unsigned j = 0; j < CFormatT::PatternLen; ++j) {
        const std::uint32_t u32Base = CFormatT::GetBase(j);
        if (static_cast<int>(j) == CFormatT::GetSeqNrIdx()) {
            pcRow[j] = CFormatT::SequenceNrMap(u8SeqNr);
        } else if (u32Base <= 1) {
            pcRow[j] = CFormatT::GetPatternCharacter(j);
        } else {
            const std::uint64_t u64Digit = (u64Value / CFormatT::GetPermutationsRightSide(j + 1)) % u32Base;
            pcRow[j] = CFormatT::CustomBaseMap(j, static_cast<unsigned>(u64Digit));
        }
    }
}

template <class CFormatT>
std::uint64_t ReferenceDecodeValue(const char* pcRow) {
    std::uint64_t u64Value = 0;
    for (unsigned j = 0; j < CFormatT::PatternLen; ++j) {
        if (static_cast<int>(j) != CFormatT::GetSeqNrIdx()) {
            u64Value += std::uint64_t{CFormatT::CustomBaseToDec(j, pcRow[j])} *
                        CFormatT::GetPermutationsRightSide(j + 1);
        }
    }
    return u64Value;
}

// The frames of a bit string, as 13-character strings.
template <class CFormatT>
std::vector<std::string> ReferenceEncode(const std::uint8_t* pu8Raw, std::uint32_t u32BitLen) {
    const std::uint32_t u32Bits = CFormatT::GetBitSizeFloor();
    std::vector<std::string> oFrames;
    for (std::uint32_t u32Offset = 0; u32Offset < u32BitLen; u32Offset += u32Bits) {
        std::uint64_t u64Value = 0;
        for (std::uint32_t k = 0; k < u32Bits && u32Offset + k < u32BitLen; ++k) {
            u64Value |= std::uint64_t{GetBit(pu8Raw, u32Offset + k)} << k;
        }
        char acRow[CFormatT::PatternLen] = {};
        ReferenceEncodeFrame<CFormatT>(acRow, u64Value, static_cast<std::uint8_t>(oFrames.size()));
        oFrames.emplace_back(acRow, CFormatT::PatternLen);
    }
    return oFrames;
}

}  // namespace TolvekTest

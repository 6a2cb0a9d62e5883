// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>

namespace Protocol::Tolvek {

// Owns the packet buffer and the encoder bound to it: the library's public
// face. The owner may write received frame text into acPackets and decode it.
template <class TEncoderT>
class CPacketFactoryT {
public:
    using TEncoderType = TEncoderT;
    using CFormatType = typename TEncoderT::CFormatType;
    static constexpr unsigned MaxSubframes = TEncoderT::MaxSubframes;
    static constexpr std::size_t RowLen = TEncoderT::RowLen;

    char acPackets[MaxSubframes][RowLen];
    TEncoderT oEncoder;

    CPacketFactoryT() : acPackets{}, oEncoder(acPackets) {}

    // The encoder points into this object's own rows, so a member-wise copy
    // would write into the source.
    CPacketFactoryT(const CPacketFactoryT&) = delete;
    CPacketFactoryT& operator=(const CPacketFactoryT&) = delete;

    // Frames written (0 when the input needs more than MaxSubframes frames).
    unsigned EncodeRaw(const std::uint8_t* pu8Raw, std::uint32_t u32BitLen) {
        return static_cast<std::uint8_t>(oEncoder.EncodeBigEndian(pu8Raw, u32BitLen));
    }

    const char* GetPacket(unsigned uIdx) const {
        return uIdx < MaxSubframes ? acPackets[uIdx] : "NOT VALID";
    }

    // Loads a received frame into row uIdx as the decoder reads it: up to its
    // NUL, at most 13 characters (so a 13-character buffer without a NUL is
    // safe), the rest of the row NUL. False, writing nothing, for an index of
    // MaxSubframes or more or a null text.
    bool SetPacket(unsigned uIdx, const char* pcText) {
        if (uIdx >= MaxSubframes || pcText == nullptr) {
            return false;
        }
        char* pcRow = acPackets[uIdx];
        std::size_t j = 0;
        for (; j + 1 < RowLen && pcText[j] != '\0'; ++j) {
            pcRow[j] = pcText[j];
        }
        for (; j < RowLen; ++j) {
            pcRow[j] = '\0';
        }
        return true;
    }

    // Bits written, or 0 when refused.
    std::uint32_t DecodeFrames(std::uint8_t u8Count, std::uint8_t* pu8Out,
                               std::uint32_t u32Capacity) const {
        return oEncoder.DecodeBigEndian(u8Count, pu8Out, u32Capacity);
    }
};

}  // namespace Protocol::Tolvek

// SPDX-License-Identifier: MIT
// The whole-record entry points against the library's factories and frame
// checks, for any format number, bit count, capacity and frame texts with or
// without their NUL. Every buffer has its exact size, so the sanitizers see
// any access past it.
//
// Input: byte 0 picks encode or decode (bit 0), the format (bits 1-2; 3 is no
// format) and null pointers (bits 3-4); encode: the bit count and the
// capacity (2 bytes and 1), then the bytes; decode: the count, then frames,
// each a length byte and its text.

#include "framecodec.h"

#include <tolvek/Tolvek.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace Protocol::Tolvek;

void Check(bool bHolds) {
    if (!bHolds) {
        std::abort();
    }
}

template <class CFactory>
void ExpectEncode(const std::uint8_t* pu8Bytes, std::uint32_t u32Bits, const char* pcRows, int iResult) {
    CFactory oFactory;
    const unsigned uFrames = oFactory.EncodeRaw(pu8Bytes, u32Bits);
    Check(iResult == static_cast<int>(uFrames));
    for (unsigned i = 0; i < uFrames; ++i) {
        Check(std::memcmp(pcRows + 14 * i, oFactory.GetPacket(i), 14) == 0);
    }
}

template <class CFactory>
void ExpectDecode(const char* const* ppcFrames, std::uint32_t u32Count, const std::uint8_t* pu8Out, int iResult) {
    CFactory oFactory;
    for (std::uint32_t i = 0; i < u32Count; ++i) {
        oFactory.SetPacket(i, ppcFrames[i]);
    }
    std::vector<std::uint8_t> oExpected(64, 0xEE);
    const std::uint32_t u32Bits = oFactory.DecodeFrames(static_cast<std::uint8_t>(u32Count), oExpected.data(), 64);
    Check(iResult == static_cast<int>(u32Bits));
    Check(std::memcmp(oExpected.data(), pu8Out, (u32Bits + 7) / 8) == 0);
}

template <class CFactory>
void ExpectCheck(int iFormat, const char* pcText) {
    using CCheck = CFrameCheckT<typename CFactory::CFormatType>;
    std::uint8_t u8Pos = 0xEE;
    const int iResult = CheckFrame(iFormat, pcText, &u8Pos);
    const TFrameVerdict oVerdict = CCheck::Check(pcText);
    if (oVerdict.eFault == TFrameFault::None) {
        const int iSeqNr = CCheck::GetSeqNr(pcText);
        Check(iResult == (iSeqNr < 0 ? 0 : iSeqNr) && u8Pos == 0xEE);
    } else {
        Check(iResult == -static_cast<int>(oVerdict.eFault) && u8Pos == oVerdict.u8Pos);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pu8Data, std::size_t uSize) {
    std::size_t uPos = 0;
    auto Byte = [&]() -> std::uint8_t { return uPos < uSize ? pu8Data[uPos++] : 0; };
    const std::uint8_t u8Flags = Byte();
    const int iFormat = (u8Flags >> 1) & 3;
    const bool bNullIn = (u8Flags & 8u) != 0;
    const bool bNullOut = (u8Flags & 16u) != 0;

    if ((u8Flags & 1u) == 0) {
        const std::uint32_t u32Bits = static_cast<std::uint32_t>(Byte() | Byte() << 8) % 600u;
        const std::uint32_t u32Capacity = Byte() % 10u;
        std::vector<std::uint8_t> oBytes((u32Bits + 7) / 8 + 1);
        for (std::size_t i = 0; i + 1 < oBytes.size(); ++i) {
            oBytes[i] = Byte();
        }
        // Exactly as many bytes as the bits need.
        oBytes.pop_back();
        auto pu8Bytes = std::make_unique<std::uint8_t[]>(oBytes.size() + (oBytes.empty() ? 1 : 0));
        std::memcpy(pu8Bytes.get(), oBytes.data(), oBytes.size());
        std::vector<char> oRows(14 * u32Capacity + 1, 'x');
        char* pcRows = bNullOut || u32Capacity == 0 ? nullptr : oRows.data();
        const int iResult = EncodeFrames(iFormat, bNullIn ? nullptr : pu8Bytes.get(), u32Bits, pcRows, u32Capacity);
        const int iFrameBits = FrameBits(iFormat);
        const bool bRefused = iFrameBits < 0 || bNullIn || pcRows == nullptr || u32Bits == 0 ||
                              u32Bits > 8u * static_cast<std::uint32_t>(iFrameBits) ||
                              u32Capacity < (u32Bits + static_cast<std::uint32_t>(iFrameBits) - 1) /
                                                static_cast<std::uint32_t>(iFrameBits);
        if (bRefused) {
            Check(iResult == FRAMEDECODE_BAD_ARGUMENT);
            for (char c : oRows) {
                Check(c == 'x');
            }
            return 0;
        }
        Check(oRows.back() == 'x');
        switch (iFormat) {
            case FRAMECODEC_WSPR:
                ExpectEncode<CWsprPacketFactory>(pu8Bytes.get(), u32Bits, pcRows, iResult);
                break;
            case FRAMECODEC_FT4:
                ExpectEncode<CFt4PacketFactory>(pu8Bytes.get(), u32Bits, pcRows, iResult);
                break;
            default:
                ExpectEncode<CJt9PacketFactory>(pu8Bytes.get(), u32Bits, pcRows, iResult);
                break;
        }
        return 0;
    }

    const std::uint32_t u32Count = Byte() % 10u;
    const std::uint32_t u32OutLen = Byte() % 70u;
    std::vector<std::unique_ptr<char[]>> oTexts;
    std::vector<const char*> oFrames(u32Count + 1, nullptr);
    for (std::uint32_t i = 0; i < u32Count; ++i) {
        // At least 14 characters without a NUL (as many as a check may
        // read), a shorter text with its NUL.
        const std::size_t uLen = Byte() % 32u;
        auto pcText = std::make_unique<char[]>(uLen >= 14 ? uLen : uLen + 1);
        for (std::size_t j = 0; j < uLen; ++j) {
            pcText[j] = static_cast<char>(Byte());
        }
        oFrames[i] = pcText.get();
        oTexts.push_back(std::move(pcText));
        switch (iFormat) {
            case FRAMECODEC_WSPR:
                ExpectCheck<CWsprPacketFactory>(iFormat, oFrames[i]);
                break;
            case FRAMECODEC_FT4:
                ExpectCheck<CFt4PacketFactory>(iFormat, oFrames[i]);
                break;
            case FRAMECODEC_JT9:
                ExpectCheck<CJt9PacketFactory>(iFormat, oFrames[i]);
                break;
            default:
                Check(CheckFrame(iFormat, oFrames[i], nullptr) == FRAMEDECODE_BAD_ARGUMENT);
                break;
        }
    }
    auto pu8Out = std::make_unique<std::uint8_t[]>(u32OutLen + 1);
    std::memset(pu8Out.get(), 0xEE, u32OutLen + 1);
    const int iResult = DecodeFrames(iFormat, bNullIn ? nullptr : oFrames.data(), u32Count,
                                     bNullOut || u32OutLen == 0 ? nullptr : pu8Out.get(), u32OutLen);
    const int iFrameBits = FrameBits(iFormat);
    const bool bRefused = iFrameBits < 0 || bNullIn || bNullOut || u32OutLen == 0 || u32Count == 0 ||
                          u32Count > 8 || 8u * u32OutLen < u32Count * static_cast<std::uint32_t>(iFrameBits);
    if (bRefused) {
        Check(iResult == FRAMEDECODE_BAD_ARGUMENT);
        for (std::uint32_t i = 0; i <= u32OutLen; ++i) {
            Check(pu8Out[i] == 0xEE);
        }
        return 0;
    }
    Check(pu8Out[u32OutLen] == 0xEE);
    switch (iFormat) {
        case FRAMECODEC_WSPR:
            ExpectDecode<CWsprPacketFactory>(oFrames.data(), u32Count, pu8Out.get(), iResult);
            break;
        case FRAMECODEC_FT4:
            ExpectDecode<CFt4PacketFactory>(oFrames.data(), u32Count, pu8Out.get(), iResult);
            break;
        default:
            ExpectDecode<CJt9PacketFactory>(oFrames.data(), u32Count, pu8Out.get(), iResult);
            break;
    }
    return 0;
}

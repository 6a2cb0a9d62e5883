// SPDX-License-Identifier: MIT
// The whole-record entry points, called as a C host calls them, against the
// library's own factories; under the sanitizers every access must stay
// inside the caller's exactly sized buffers.

#include "framecodec.h"

#include <gtest/gtest.h>
#include <tolvek/Tolvek.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace Protocol::Tolvek;

template <class CFactory>
void ExpectLikeTheFactory(int iFormat, std::mt19937& oRandom) {
    constexpr std::uint32_t u32FrameBits = CFactory::CFormatType::GetBitSizeFloor();
    ASSERT_EQ(FrameBits(iFormat), static_cast<int>(u32FrameBits));
    for (std::uint32_t u32Bits : {1u, u32FrameBits - 1, u32FrameBits, u32FrameBits + 1, 5 * u32FrameBits + 3,
                                  8 * u32FrameBits}) {
        const std::uint32_t u32Frames = (u32Bits + u32FrameBits - 1) / u32FrameBits;
        std::vector<std::uint8_t> oBytes((u32Bits + 7) / 8);
        for (auto& u8 : oBytes) {
            u8 = static_cast<std::uint8_t>(oRandom());
        }
        if (u32Bits % 8 != 0) {
            oBytes.back() = static_cast<std::uint8_t>(oBytes.back() & ((1u << (u32Bits % 8)) - 1u));
        }
        std::vector<char> oRows(14 * u32Frames, 'x');
        ASSERT_EQ(EncodeFrames(iFormat, oBytes.data(), u32Bits, oRows.data(), u32Frames),
                  static_cast<int>(u32Frames));
        CFactory oFactory;
        ASSERT_EQ(oFactory.EncodeRaw(oBytes.data(), u32Bits), u32Frames);
        std::vector<const char*> oFrames;
        for (std::uint32_t i = 0; i < u32Frames; ++i) {
            const char* pcRow = oRows.data() + 14 * i;
            EXPECT_STREQ(pcRow, oFactory.GetPacket(i)) << u32Bits << " bits, frame " << i;
            const int iSeqNr = CheckFrame(iFormat, pcRow, nullptr);
            const int iExpected = CFactory::CFormatType::GetSeqNrIdx() < 0 ? 0 : CFrameCheckT<typename CFactory::CFormatType>::GetSeqNr(pcRow);
            EXPECT_EQ(iSeqNr, iExpected);
            EXPECT_GE(iSeqNr, 0);
            oFrames.push_back(pcRow);
        }
        const std::uint32_t u32OutLen = (u32Frames * u32FrameBits + 7) / 8;
        std::vector<std::uint8_t> oOut(u32OutLen, 0);
        ASSERT_EQ(DecodeFrames(iFormat, oFrames.data(), u32Frames, oOut.data(), u32OutLen),
                  static_cast<int>(u32Frames * u32FrameBits));
        EXPECT_EQ(std::memcmp(oOut.data(), oBytes.data(), oBytes.size()), 0) << u32Bits << " bits";
    }
}

TEST(FrameCodec, EveryFormatRoundTripsLikeItsFactory) {
    std::mt19937 oRandom(7);
    ExpectLikeTheFactory<CWsprPacketFactory>(FRAMECODEC_WSPR, oRandom);
    ExpectLikeTheFactory<CFt4PacketFactory>(FRAMECODEC_FT4, oRandom);
    ExpectLikeTheFactory<CJt9PacketFactory>(FRAMECODEC_JT9, oRandom);
}

TEST(FrameCodec, BadArgumentsAreRefusedWritingNothing) {
    const std::uint8_t au8Bytes[40] = {1, 2, 3};
    struct TEncodeCase {
        const char* pcWhat;
        int iFormat;
        bool bNullBytes;
        std::uint32_t u32Bits;
        bool bNullRows;
        std::uint32_t u32Capacity;
    };
    const TEncodeCase aEncode[] = {
        {"unknown format", 3, false, 8, false, 8},      {"negative format", -1, false, 8, false, 8},
        {"null bytes", FRAMECODEC_FT4, true, 8, false, 8}, {"null rows", FRAMECODEC_FT4, false, 8, true, 8},
        {"no bits", FRAMECODEC_FT4, false, 0, false, 8},  {"nine frames", FRAMECODEC_FT4, false, 257, false, 9},
        {"rows short", FRAMECODEC_WSPR, false, 79, false, 2},
    };
    for (const TEncodeCase& oCase : aEncode) {
        std::vector<char> oRows(14 * 9, 'x');
        EXPECT_EQ(EncodeFrames(oCase.iFormat, oCase.bNullBytes ? nullptr : au8Bytes, oCase.u32Bits,
                               oCase.bNullRows ? nullptr : oRows.data(), oCase.u32Capacity),
                  FRAMEDECODE_BAD_ARGUMENT)
            << oCase.pcWhat;
        EXPECT_EQ(std::string(oRows.begin(), oRows.end()), std::string(14 * 9, 'x')) << oCase.pcWhat;
    }

    const char* const apcFrames[9] = {"CQ 4N0CIYHRZZ", "CQ 4N1DFQALCP", "CQ 4N0CIYHRZZ", "CQ 4N0CIYHRZZ",
                                      "CQ 4N0CIYHRZZ", "CQ 4N0CIYHRZZ", "CQ 4N0CIYHRZZ", "CQ 4N0CIYHRZZ",
                                      "CQ 4N0CIYHRZZ"};
    const char* const apcWithNull[2] = {"CQ 4N0CIYHRZZ", nullptr};
    struct TDecodeCase {
        const char* pcWhat;
        int iFormat;
        const char* const* ppcFrames;
        std::uint32_t u32Count;
        bool bNullOut;
        std::uint32_t u32OutLen;
    };
    const TDecodeCase aDecode[] = {
        {"unknown format", 7, apcFrames, 2, false, 64},      {"null frames", FRAMECODEC_FT4, nullptr, 2, false, 64},
        {"null entry", FRAMECODEC_FT4, apcWithNull, 2, false, 64}, {"count 0", FRAMECODEC_FT4, apcFrames, 0, false, 64},
        {"count 9", FRAMECODEC_FT4, apcFrames, 9, false, 64}, {"null out", FRAMECODEC_FT4, apcFrames, 2, true, 64},
        {"out one byte short", FRAMECODEC_FT4, apcFrames, 2, false, 7},
        {"out short for wspr", FRAMECODEC_WSPR, apcFrames, 2, false, 9},
    };
    for (const TDecodeCase& oCase : aDecode) {
        std::vector<std::uint8_t> oOut(64, 0xEE);
        EXPECT_EQ(DecodeFrames(oCase.iFormat, oCase.ppcFrames, oCase.u32Count, oCase.bNullOut ? nullptr : oOut.data(),
                               oCase.u32OutLen),
                  FRAMEDECODE_BAD_ARGUMENT)
            << oCase.pcWhat;
        EXPECT_EQ(oOut, std::vector<std::uint8_t>(64, 0xEE)) << oCase.pcWhat;
    }
    EXPECT_EQ(CheckFrame(FRAMECODEC_WSPR, nullptr, nullptr), FRAMEDECODE_BAD_ARGUMENT);
    EXPECT_EQ(CheckFrame(3, "CQ 4N0CIYHRZZ", nullptr), FRAMEDECODE_BAD_ARGUMENT);
    EXPECT_EQ(FrameBits(3), FRAMEDECODE_BAD_ARGUMENT);
}

TEST(FrameCodec, ChecksReadNoFurtherThanFourteenCharacters) {
    // Exactly 14 characters and no NUL: a longer text, refused, and the
    // sanitizers catch a fifteenth read.
    const char acFourteen[] = "CQ 4N0CIYHRZZZ";
    auto pcBare = std::make_unique<char[]>(14);
    std::memcpy(pcBare.get(), acFourteen, 14);
    std::uint8_t u8Position = 0;
    EXPECT_EQ(CheckFrame(FRAMECODEC_FT4, pcBare.get(), &u8Position), FRAMEDECODE_WRONG_LENGTH);
    EXPECT_EQ(u8Position, 13);
    const struct {
        int iFormat;
        const char* pcFrame;
        int iResult;
    } aCases[] = {
        {FRAMECODEC_FT4, "CQ 4N1DFQALCP", 1},          {FRAMECODEC_WSPR, "018SVH HK68 D", 0},
        {FRAMECODEC_FT4, "018SVH HK68 D", FRAMEDECODE_WRONG_LITERAL},
        {FRAMECODEC_WSPR, "CQ 4N1DFQALCP", FRAMEDECODE_BAD_SEQUENCE},
        {FRAMECODEC_JT9, "short", FRAMEDECODE_WRONG_LENGTH},
    };
    for (const auto& oCase : aCases) {
        EXPECT_EQ(CheckFrame(oCase.iFormat, oCase.pcFrame, nullptr), oCase.iResult) << oCase.pcFrame;
    }
}

}  // namespace

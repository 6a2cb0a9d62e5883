// SPDX-License-Identifier: MIT
// The two exported functions, called as a C host calls them; run under the
// sanitizers, every read and write must stay inside the caller's buffers.

#include "framedecode.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

const char* const kFrames[3] = {"CQ 4N0CIYHRZZ", "CQ 4N1DFQALCP", "CQ 4N2AAKFSRV"};
const std::uint8_t kSample[12] = {0x1F, 0x23, 0x27, 0x2B, 0x2F, 0x33, 0x37, 0x3B, 0x3F, 0x43, 0x47, 0x00};

// An exactly sized output buffer filled with a marker.
std::vector<std::uint8_t> Marked(std::size_t uSize) { return std::vector<std::uint8_t>(uSize, 0xEE); }

TEST(DecodeSuperframe, WorkedSuperframeAndItsOrder) {
    auto oOut = Marked(12);
    DecodeSuperframe(kFrames, 3, oOut.data(), 12);
    EXPECT_EQ(std::memcmp(oOut.data(), kSample, 12), 0);

    const char* const aReordered[3] = {kFrames[2], kFrames[0], kFrames[1]};
    auto oSwapped = Marked(16);
    DecodeSuperframe(aReordered, 3, oSwapped.data(), 16);
    EXPECT_EQ(std::memcmp(oSwapped.data(), kSample + 8, 4), 0);
    EXPECT_EQ(std::memcmp(oSwapped.data() + 4, kSample, 8), 0);
    for (std::size_t i = 12; i < 16; ++i) {
        EXPECT_EQ(oSwapped[i], 0xEE) << "byte " << i << " past the frames was written";
    }
}

TEST(DecodeSuperframe, BadArgumentsWriteNothing) {
    const char* const aWithNull[3] = {kFrames[0], nullptr, kFrames[2]};
    const char* aNine[9];
    for (auto& pc : aNine) {
        pc = kFrames[0];
    }
    const struct {
        const char* pcWhat;
        const char* const* ppcFrames;
        std::uint8_t u8Count;
        bool bNullOut;
        std::uint16_t u16OutLen;
    } aCases[] = {
        {"null frames", nullptr, 3, false, 12},
        {"count 0", kFrames, 0, false, 12},
        {"buffer one byte short", kFrames, 3, false, 11},
        {"null out", kFrames, 3, true, 12},
        {"null entry", aWithNull, 3, false, 12},
        {"count 9", aNine, 9, false, 64},
        {"count 255", aNine, 255, false, 0xFFFF},
    };
    for (const auto& oCase : aCases) {
        auto oOut = Marked(64);
        DecodeSuperframe(oCase.ppcFrames, oCase.u8Count, oCase.bNullOut ? nullptr : oOut.data(),
                         oCase.u16OutLen);
        EXPECT_EQ(oOut, Marked(64)) << oCase.pcWhat;
    }
}

TEST(DecodeSuperframe, FramesAreReadAtMostThirteenCharacters) {
    // Exactly 13 characters with no NUL after them, in memory of their own.
    auto pcBare = std::make_unique<char[]>(13);
    std::memcpy(pcBare.get(), kFrames[0], 13);
    const char* pcLong = "CQ 4N0CIYHRZZTRAILING";
    const char* const aFrames[2] = {pcBare.get(), pcLong};
    auto oOut = Marked(8);
    DecodeSuperframe(aFrames, 2, oOut.data(), 8);
    EXPECT_EQ(std::memcmp(oOut.data(), kSample, 4), 0);
    EXPECT_EQ(std::memcmp(oOut.data() + 4, kSample, 4), 0);
}

TEST(DecodeSuperframe, ShortFramesArePaddedWithNul) {
    // Missing letters count as digit 0, as 'A' does.
    const char* const aShort[2] = {"CQ 4N0CIYHR", ""};
    const char* const aPadded[2] = {"CQ 4N0CIYHRAA", "CQ 4N1AAAAAAA"};
    auto oShort = Marked(8);
    auto oPadded = Marked(8);
    DecodeSuperframe(aShort, 2, oShort.data(), 8);
    DecodeSuperframe(aPadded, 2, oPadded.data(), 8);
    EXPECT_EQ(oShort, oPadded);
    EXPECT_EQ(oShort[4] | oShort[5] | oShort[6] | oShort[7], 0);
}

TEST(DecodeWsprFrame, WorkedFrameKeepsTheTopBitOfByteFour) {
    for (std::uint8_t u8Fill : {std::uint8_t{0x00}, std::uint8_t{0xFF}}) {
        std::vector<std::uint8_t> oOut(5, u8Fill);
        DecodeWsprFrame("018SVH HK68 D", oOut.data());
        const std::uint8_t au8Want[5] = {0x1F, 0x23, 0x27, 0x2B,
                                         static_cast<std::uint8_t>(u8Fill == 0 ? 0x2F : 0xAF)};
        EXPECT_EQ(std::memcmp(oOut.data(), au8Want, 5), 0) << int{u8Fill};
    }
}

TEST(DecodeWsprFrame, BoundedAndSilentOnBadInput) {
    auto oOut = Marked(5);
    DecodeWsprFrame(nullptr, oOut.data());
    EXPECT_EQ(oOut, Marked(5));
    DecodeWsprFrame("018SVH HK68 D", nullptr);

    // A short string reads as padded with NULs; nothing past its NUL is read.
    auto pcShort = std::make_unique<char[]>(4);
    std::memcpy(pcShort.get(), "018", 4);
    auto oShort = Marked(5);
    DecodeWsprFrame(pcShort.get(), oShort.data());
    std::vector<std::uint8_t> oPadded(5, 0xEE);
    const char acPadded[14] = {'0', '1', '8'};
    DecodeWsprFrame(acPadded, oPadded.data());
    EXPECT_EQ(oShort, oPadded);

    auto pcBare = std::make_unique<char[]>(13);
    std::memcpy(pcBare.get(), "018SVH HK68 D", 13);
    auto oBare = Marked(5);
    DecodeWsprFrame(pcBare.get(), oBare.data());
    EXPECT_EQ(oBare[0], 0x1F);
    EXPECT_EQ(oBare[4], 0xAF);
}

TEST(FrameChecks, SequenceNumbersFaultsAndBoundedReads) {
    std::uint8_t u8Pos = 0xEE;
    EXPECT_EQ(CheckFt4Frame("CQ 4N7CIYHRZZ", &u8Pos), 7);
    EXPECT_EQ(u8Pos, 0xEE) << "a passing frame sets no position";
    EXPECT_EQ(CheckWsprFrame("Q00AAA AA15 A", nullptr), 2);
    EXPECT_EQ(CheckFt4Frame("018SVH HK68 D", &u8Pos), FRAMEDECODE_WRONG_LITERAL);
    EXPECT_EQ(u8Pos, 0);
    EXPECT_EQ(CheckWsprFrame("CQ 4N0CIYHRZZ", &u8Pos), FRAMEDECODE_BAD_SEQUENCE);
    EXPECT_EQ(CheckFt4Frame("CQ 4N0ZZZZZZZ", &u8Pos), FRAMEDECODE_VALUE_TOO_LARGE);
    EXPECT_EQ(u8Pos, 6);
    EXPECT_EQ(CheckFt4Frame(nullptr, &u8Pos), FRAMEDECODE_BAD_ARGUMENT);
    EXPECT_EQ(CheckFt4Frame("CQ 4N8CIYHRZZ", &u8Pos), FRAMEDECODE_BAD_SEQUENCE);
    EXPECT_EQ(u8Pos, 5);

    // Fourteen characters and no NUL: the check reads all of them, no more.
    auto pcLong = std::make_unique<char[]>(14);
    std::memcpy(pcLong.get(), "CQ 4N0CIYHRZZZ", 14);
    EXPECT_EQ(CheckFt4Frame(pcLong.get(), &u8Pos), FRAMEDECODE_WRONG_LENGTH);
    EXPECT_EQ(u8Pos, 13);
}

TEST(WsprFields, RoundTripAndRefusals) {
    auto pcFrame = std::make_unique<char[]>(14);
    ASSERT_EQ(WsprFieldsToFrame("018SVH", "HK68", 10, pcFrame.get()), FRAMEDECODE_FIELDS_OK);
    EXPECT_STREQ(pcFrame.get(), "018SVH HK68 D");
    auto pcCallsign = std::make_unique<char[]>(7);
    auto pcLocator = std::make_unique<char[]>(5);
    std::uint8_t u8Power = 0;
    ASSERT_EQ(WsprFrameToFields(pcFrame.get(), pcCallsign.get(), pcLocator.get(), &u8Power, nullptr), 0);
    EXPECT_STREQ(pcCallsign.get(), "018SVH");
    EXPECT_STREQ(pcLocator.get(), "HK68");
    EXPECT_EQ(u8Power, 10);

    std::memset(pcFrame.get(), '#', 14);
    EXPECT_EQ(WsprFieldsToFrame("018SVH", "HK68", 35, pcFrame.get()), FRAMEDECODE_FIELD_POWER);
    EXPECT_EQ(WsprFieldsToFrame("018SVH", "HK68", -2147483647 - 1, pcFrame.get()), FRAMEDECODE_FIELD_POWER);
    EXPECT_EQ(WsprFieldsToFrame("018SV", "HK68", 10, pcFrame.get()), FRAMEDECODE_FIELD_CALLSIGN);
    EXPECT_EQ(WsprFieldsToFrame("018SVH", "HK68X", 10, pcFrame.get()), FRAMEDECODE_FIELD_LOCATOR);
    EXPECT_EQ(WsprFieldsToFrame("018SVH", nullptr, 10, pcFrame.get()), FRAMEDECODE_BAD_ARGUMENT);
    EXPECT_EQ(std::string(pcFrame.get(), 14), std::string(14, '#'));

    std::uint8_t u8Pos = 0;
    EXPECT_EQ(WsprFrameToFields("018SVH HK68 T", pcCallsign.get(), pcLocator.get(), &u8Power, &u8Pos),
              FRAMEDECODE_OUTSIDE_ALPHABET);
    EXPECT_EQ(u8Pos, 12);
    EXPECT_EQ(WsprFrameToFields("018SVH HK68 D", pcCallsign.get(), pcLocator.get(), nullptr, nullptr),
              FRAMEDECODE_BAD_ARGUMENT);
}

}  // namespace

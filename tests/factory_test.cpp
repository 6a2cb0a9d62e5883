// SPDX-License-Identifier: MIT
#include <tolvek/Tolvek.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "format_traits.h"

namespace {

using namespace Protocol::Tolvek;
using namespace TolvekTest;

// Generic code reaches the format from the factory type.
static_assert(std::is_same_v<CWsprPacketFactory::TEncoderType::CFormatType, CWsprFormat>);
static_assert(std::is_same_v<CJt9PacketFactory::CFormatType, CJt9Format>);
static_assert(CFt4PacketFactory::MaxSubframes == 8);
// Nothing beyond the rows and the encoder's pointer.
static_assert(sizeof(CWsprPacketFactory) == 8 * 14 + sizeof(void*));
static_assert(!std::is_copy_constructible_v<CWsprPacketFactory>);

template <class TFactory>
class Factory : public ::testing::Test {};
TYPED_TEST_SUITE(Factory, TAllFactories, TFactoryName);

TYPED_TEST(Factory, FreshRowsAreEmptyAndIndexIsChecked) {
    const TypeParam oFactory;
    for (unsigned i = 0; i < 8; ++i) {
        EXPECT_STREQ(oFactory.GetPacket(i), "") << i;
    }
    EXPECT_STREQ(oFactory.GetPacket(8), "NOT VALID");
    EXPECT_STREQ(oFactory.GetPacket(0xFFFFFFFFu), "NOT VALID");
}

TYPED_TEST(Factory, LaterEncodesOverwriteOnlyTheirRows) {
    const TSample oSample;
    TypeParam oFactory;
    const std::uint8_t au8Ones[63] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_EQ(oFactory.EncodeRaw(au8Ones, 64), 2u);
    const std::string oSecondRow = oFactory.GetPacket(1);
    ASSERT_EQ(oFactory.EncodeRaw(oSample.au8Bytes, 30), 1u);
    EXPECT_EQ(oFactory.GetPacket(1), oSecondRow) << "a row past the frames was written";
    EXPECT_EQ(oFactory.EncodeRaw(oSample.au8Bytes, 0), 0u);
    EXPECT_EQ(oFactory.GetPacket(1), oSecondRow);
    EXPECT_STREQ(oFactory.GetPacket(2), "");
    for (const auto& acRow : oFactory.acPackets) {
        EXPECT_LE(std::strlen(acRow), 13u);
        EXPECT_EQ(acRow[13], '\0');
    }
}

TEST(FactoryEdges, Jt9RowPastItsTwoFramesIsEmpty) {
    const TSample oSample;
    CJt9PacketFactory oJt9;
    ASSERT_EQ(oJt9.EncodeRaw(oSample.au8Bytes, 88), 2u);
    EXPECT_STREQ(oJt9.GetPacket(2), "");
}

TEST(FactoryEdges, WsprFramesSurviveAnEmptyEncode) {
    const TSample oSample;
    CWsprPacketFactory oWspr;
    ASSERT_EQ(oWspr.EncodeRaw(oSample.au8Bytes, 88), 3u);
    EXPECT_EQ(oWspr.EncodeRaw(oSample.au8Bytes, 0), 0u);
    EXPECT_STREQ(oWspr.GetPacket(0), "018SVH HK68 D");
    EXPECT_STREQ(oWspr.GetPacket(1), "102PAP ON94 Q");
    EXPECT_STREQ(oWspr.GetPacket(2), "Q00AAA AA15 A");
}

TEST(FactoryEdges, SetPacketReadsAtMostThirteenCharacters) {
    CFt4PacketFactory oFt4;
    std::memset(oFt4.acPackets, '#', sizeof(oFt4.acPackets));
    const char acBare[13] = {'C', 'Q', ' ', '4', 'N', '0', 'C', 'I', 'Y', 'H', 'R', 'Z', 'Z'};
    ASSERT_TRUE(oFt4.SetPacket(0, acBare));
    EXPECT_STREQ(oFt4.GetPacket(0), "CQ 4N0CIYHRZZ");
    ASSERT_TRUE(oFt4.SetPacket(1, "CQ 4N1"));
    EXPECT_EQ(std::string(oFt4.acPackets[1], 14), std::string("CQ 4N1") + std::string(8, '\0'));
    ASSERT_TRUE(oFt4.SetPacket(2, "CQ 4N2AAKFSRV and more"));
    EXPECT_STREQ(oFt4.GetPacket(2), "CQ 4N2AAKFSRV");
    EXPECT_FALSE(oFt4.SetPacket(8, "CQ 4N0CIYHRZZ"));
    EXPECT_FALSE(oFt4.SetPacket(3, nullptr));
    EXPECT_EQ(oFt4.acPackets[3][0], '#');
}

TEST(FactoryEdges, OwnerWrittenRowsDecode) {
    CFt4PacketFactory oFt4;
    std::memcpy(oFt4.acPackets[0], "CQ 4N9CIYHRZZ", 13);
    std::uint8_t au8Out[4] = {};
    ASSERT_EQ(oFt4.DecodeFrames(1, au8Out, 4), 32u);
    const std::uint8_t au8Want[4] = {0x1F, 0x23, 0x27, 0x2B};
    EXPECT_EQ(std::memcmp(au8Out, au8Want, 4), 0);
}

}  // namespace

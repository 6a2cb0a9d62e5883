// SPDX-License-Identifier: MIT
// Record codecs from layout tables written by hand, as a user without the
// generator writes them.

#include <gtest/gtest.h>
#include <tolvek/Tolvek.h>

#include <cstdint>
#include <cstring>
#include <limits>

namespace {

using Protocol::Tolvek::CRecordCodecT;
using Protocol::Tolvek::TRecordCheck;
using Protocol::Tolvek::TRecordField;

struct TCheckedLayout {
    using CFormatType = Protocol::Tolvek::CFt4Format;
    static constexpr TRecordCheck eCheck = TRecordCheck::Crc16;
    static constexpr TRecordField aFields[] = {
        TRecordField::Range(0, 20, 4),  // 6 levels, 3 bits
        TRecordField::Bool(),
        TRecordField::Enum(3),  // 2 bits
        TRecordField::Bits(5),
    };
    static constexpr char acIdentity[] = "a test record\n";
};
using CChecked = CRecordCodecT<TCheckedLayout>;
static_assert(CChecked::DataBits == 11 && CChecked::Bits == 27 && CChecked::Bytes == 4 && CChecked::Frames == 1);
static_assert(CChecked::GetOffset(2) == 4 && CChecked::GetWidth(2) == 2 && CChecked::GetOffset(3) == 6);

struct TWideLayout {
    using CFormatType = Protocol::Tolvek::CWsprFormat;
    static constexpr TRecordCheck eCheck = TRecordCheck::None;
    static constexpr TRecordField aFields[] = {
        TRecordField::Range(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()),
        TRecordField::Range(-10, 10, 5),  // 5 levels in 3 bits: 5 ... 7 lie beyond
        TRecordField::Bits(31),
    };
    static constexpr char acIdentity[] = "";
};
using CWide = CRecordCodecT<TWideLayout>;
static_assert(CWide::Bits == 66 && CWide::Frames == 2 && CWide::GetWidth(0) == 32);

TEST(RecordCodec, SaturatesAndRoundsToTheNearestStep) {
    struct TCase {
        std::int32_t i32Value;
        std::int32_t i32Expected;
        bool bSaturated;
    };
    const TCase aCases[] = {
        {0, 0, false},   {1, 0, false},   {2, 4, false},  // a tie goes towards max
        {3, 4, false},   {18, 20, false}, {20, 20, false}, {21, 20, true},
        {-1, 0, true},   {std::numeric_limits<std::int32_t>::min(), 0, true},
        {std::numeric_limits<std::int32_t>::max(), 20, true},
    };
    for (const TCase& oCase : aCases) {
        const std::int32_t ai32In[] = {oCase.i32Value, 1, 9, 31};
        std::uint8_t au8Record[CChecked::Bytes];
        const std::uint64_t u64Mask = CChecked::Pack(ai32In, au8Record);
        std::int32_t ai32Out[4] = {};
        ASSERT_TRUE(CChecked::Unpack(au8Record, ai32Out)) << oCase.i32Value;
        EXPECT_EQ(ai32Out[0], oCase.i32Expected) << oCase.i32Value;
        // The enum's 9 is beyond its 3 names: it saturates too.
        EXPECT_EQ(u64Mask, (oCase.bSaturated ? 1u : 0u) | 4u) << oCase.i32Value;
        EXPECT_EQ(ai32Out[1], 1);
        EXPECT_EQ(ai32Out[2], 2);
        EXPECT_EQ(ai32Out[3], 31);
    }
}

TEST(RecordCodec, WholeInt32RangeAndWidestRawBitsRoundTrip) {
    const std::int32_t ai32Ends[][3] = {
        {std::numeric_limits<std::int32_t>::min(), -10, 0},
        {std::numeric_limits<std::int32_t>::max(), 10, 0x7FFFFFFF},
        {-1, 5, 0x40000001},
    };
    for (const auto& ai32In : ai32Ends) {
        std::uint8_t au8Record[CWide::Bytes];
        EXPECT_EQ(CWide::Pack(ai32In, au8Record), 0u);
        std::int32_t ai32Out[3] = {};
        ASSERT_TRUE(CWide::Unpack(au8Record, ai32Out));
        EXPECT_EQ(std::memcmp(ai32In, ai32Out, sizeof(ai32Out)), 0);
    }
}

TEST(RecordCodec, EverySingleFlippedBitIsRefusedWritingNothing) {
    const std::int32_t ai32In[] = {12, 0, 1, 17};
    std::uint8_t au8Record[CChecked::Bytes];
    CChecked::Pack(ai32In, au8Record);
    for (unsigned uBit = 0; uBit < 8 * CChecked::Bytes; ++uBit) {
        std::uint8_t au8Flipped[CChecked::Bytes];
        std::memcpy(au8Flipped, au8Record, sizeof(au8Flipped));
        au8Flipped[uBit / 8] = static_cast<std::uint8_t>(au8Flipped[uBit / 8] ^ (1u << (uBit % 8)));
        std::int32_t ai32Out[4] = {-7, -7, -7, -7};
        EXPECT_FALSE(CChecked::Unpack(au8Flipped, ai32Out)) << "bit " << uBit;
        EXPECT_EQ(ai32Out[0], -7);
        EXPECT_EQ(ai32Out[3], -7);
    }
}

TEST(RecordCodec, LevelBeyondRangeIsRefusedWithoutACheck) {
    const std::int32_t ai32In[] = {0, 10, 3};
    std::uint8_t au8Record[CWide::Bytes];
    CWide::Pack(ai32In, au8Record);
    std::int32_t ai32Out[3] = {};
    ASSERT_TRUE(CWide::Unpack(au8Record, ai32Out));
    EXPECT_EQ(ai32Out[1], 10);
    for (unsigned uLevel = 5; uLevel < 8; ++uLevel) {
        std::uint8_t au8Bad[CWide::Bytes];
        std::memcpy(au8Bad, au8Record, sizeof(au8Bad));
        // Field 1 is bits 32 ... 34: byte 4, bits 0 ... 2.
        au8Bad[4] = static_cast<std::uint8_t>((au8Bad[4] & ~7u) | uLevel);
        std::int32_t ai32Kept[3] = {1, 2, 3};
        EXPECT_FALSE(CWide::Unpack(au8Bad, ai32Kept)) << uLevel;
        EXPECT_EQ(ai32Kept[0], 1);
    }
}

}  // namespace

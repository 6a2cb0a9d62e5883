// SPDX-License-Identifier: MIT
#include <tolvek/Tolvek.h>

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace {

using namespace Protocol::Tolvek;

// A decoder keeps one 256-byte row per digit position, not per character.
static_assert(sizeof(TFrameCodec<CFt4Format>::Reverse) == 7 * 256);
static_assert(sizeof(TFrameCodec<CWsprFormat>::Reverse) == 10 * 256);
static_assert(sizeof(TFrameCodec<CJt9Format>::Reverse) == 13 * 256);

struct TFormatFacts {
    std::string oPattern;
    int iSeqNrIdx;
    std::uint64_t u64Permutations;
    std::uint32_t u32Bits;
    std::uint32_t u32MaxBits;
};

template <class CFormatT>
TFormatFacts FactsOf() {
    return {CFormatT::GetPattern(), CFormatT::GetSeqNrIdx(), CFormatT::GetMaxPermutations(),
            CFormatT::GetBitSizeFloor(), 8 * CFormatT::GetBitSizeFloor()};
}

TEST(Format, ValueTable) {
    const struct {
        TFormatFacts oActual;
        TFormatFacts oExpected;
    } aRows[] = {
        {FactsOf<CWsprFormat>(), {"SUUxxx llUU P", 0, 1081978560000u, 39, 312}},
        {FactsOf<CFt4Format>(), {"CQ 4NSxxxxxxx", 5, 8031810176u, 32, 256}},
        {FactsOf<CJt9Format>(), {"JJJJJJJJJJJJJ", -1, 11059121426617114624u, 63, 504}},
    };
    for (const auto& oRow : aRows) {
        SCOPED_TRACE(oRow.oExpected.oPattern);
        EXPECT_EQ(oRow.oActual.oPattern, oRow.oExpected.oPattern);
        EXPECT_EQ(oRow.oActual.iSeqNrIdx, oRow.oExpected.iSeqNrIdx);
        EXPECT_EQ(oRow.oActual.u64Permutations, oRow.oExpected.u64Permutations);
        EXPECT_EQ(oRow.oActual.u32Bits, oRow.oExpected.u32Bits);
        EXPECT_EQ(oRow.oActual.u32MaxBits, oRow.oExpected.u32MaxBits);
    }
    EXPECT_EQ(CWsprFormat::GetLen(), 13u);
    EXPECT_EQ(CJt9Format::PatternLen, 13u);
}

TEST(Format, BaseByCharacterAndPosition) {
    // GetBase(char): first matching slot, 1 when none matches; NUL matches the
    // empty last slot of the 8-slot tables only.
    EXPECT_EQ(CWsprFormat::GetBase(' '), 1u);
    EXPECT_EQ(CFt4Format::GetBase(' '), 1u);
    EXPECT_EQ(CJt9Format::GetBase(' '), 1u);
    EXPECT_EQ(CWsprFormat::GetBase('x'), 26u);
    EXPECT_EQ(CFt4Format::GetBase('x'), 26u);
    EXPECT_EQ(CJt9Format::GetBase('x'), 1u);
    EXPECT_EQ(CWsprFormat::GetBase('P'), 19u);
    EXPECT_EQ(CFt4Format::GetBase('P'), 28u);
    EXPECT_EQ(CWsprFormat::GetBase('\0'), 0u);
    EXPECT_EQ(CFt4Format::GetBase('\0'), 0u);
    EXPECT_EQ(CJt9Format::GetBase('\0'), 1u);
    EXPECT_EQ(CFt4Format::GetBase('X'), 36u);

    EXPECT_EQ(CWsprFormat::GetBase(3u), 26u);
    EXPECT_EQ(CWsprFormat::GetBase(6u), 1u);
    EXPECT_EQ(CWsprFormat::GetBase(13u), 0u);
    EXPECT_EQ(CJt9Format::GetBase(12u), 42u);
    EXPECT_EQ(CJt9Format::GetBase(200u), 0u);

    EXPECT_EQ(CFt4Format::GetPatternCharacter(4), 'N');
    EXPECT_EQ(CFt4Format::GetPatternCharacter(13), ' ');
}

TEST(Format, WeightsWrapOnlyForJt9) {
    const std::uint64_t au64Jt9[13] = {
        11682725412930129920u, 717368321110468608u, 17080198121677824u, 406671383849472u,
        9682651996416u,        230539333248u,       5489031744u,        130691232u,
        3111696u,              74088u,              1764u,              42u,
        1u};
    for (unsigned j = 0; j < 13; ++j) {
        EXPECT_EQ(CJt9Format::GetPermutationsRightSide(j + 1), au64Jt9[j]) << "position " << j;
    }
    EXPECT_EQ(CJt9Format::GetPermutationsRightSide(0), 0x9979E458016CA000u);
    EXPECT_EQ(CWsprFormat::GetPermutationsRightSide(13), 1u);
    EXPECT_EQ(CFt4Format::GetPermutationsRightSide(99), 1u);
    // FT4 weights are powers of 26 right of the sequence digit.
    EXPECT_EQ(CFt4Format::GetPermutationsRightSide(7), 308915776u);
    EXPECT_EQ(CFt4Format::GetPermutationsRightSide(1), CFt4Format::GetMaxPermutations());
}

TEST(Format, ElementLookupFallsBackToSlotZero) {
    EXPECT_EQ(CFt4Format::GetFormatElement(0), &TPatternFormats::DefaultFormatElements[0]);
    EXPECT_EQ(CFt4Format::GetFormatElement(5), &TPatternFormats::DefaultFormatElements[1]);
    EXPECT_EQ(CWsprFormat::GetFormatElement(12), &TPatternFormats::WsprFormatElements[6]);
    EXPECT_EQ(CJt9Format::GetFormatElement(0), &TPatternFormats::Jt9FormatElements[2]);
}

TEST(Format, SequenceCharacters) {
    const char* pcWspr = "01Q01Q01";
    for (std::uint8_t n = 0; n < 8; ++n) {
        EXPECT_EQ(CWsprFormat::SequenceNrMap(n), pcWspr[n]);
        EXPECT_EQ(CFt4Format::SequenceNrMap(n), static_cast<char>('0' + n));
    }
    EXPECT_EQ(CFt4Format::SequenceNrMap(13), '3');
    EXPECT_EQ(CWsprFormat::SequenceNrMap(255), '0');
}

TEST(Format, DigitCharacterMaps) {
    EXPECT_EQ(CWsprFormat::CustomBaseMap(3, 0), 'A');
    EXPECT_EQ(CWsprFormat::CustomBaseMap(12, 18), 'S');
    // Not below the base: the element's own symbol.
    EXPECT_EQ(CWsprFormat::CustomBaseMap(12, 19), 'P');
    EXPECT_EQ(CWsprFormat::CustomBaseMap(6, 0), ' ');

    // The sequence position and literal positions never yield a digit.
    EXPECT_EQ(CWsprFormat::CustomBaseToDec(0, 'Q'), 0u);
    EXPECT_EQ(CFt4Format::CustomBaseToDec(5, '7'), 0u);
    EXPECT_EQ(CFt4Format::CustomBaseToDec(0, 'C'), 0u);
    EXPECT_EQ(CFt4Format::CustomBaseToDec(12, 'b'), 0u);
    EXPECT_EQ(CFt4Format::CustomBaseToDec(12, 'Z'), 25u);
    EXPECT_EQ(CWsprFormat::CustomBaseToDec(12, 'S'), 18u);
    // The JT9 set follows its own letter order: Q and V moved.
    for (unsigned j = 0; j < 13; ++j) {
        EXPECT_EQ(CJt9Format::CustomBaseToDec(j, 'Q'), 19u);
        EXPECT_EQ(CJt9Format::CustomBaseToDec(j, 'V'), 24u);
        EXPECT_EQ(CJt9Format::CustomBaseToDec(j, '?'), 41u);
        EXPECT_EQ(CJt9Format::CustomBaseToDec(j, '-'), 0u);
    }
}

}  // namespace

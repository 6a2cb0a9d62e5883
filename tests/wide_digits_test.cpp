// SPDX-License-Identifier: MIT
// The wide digits (pair tables, 128-bit reciprocals) against the literal
// algorithm, whatever strategy the library itself uses on this host.

#include <tolvek/Tolvek.h>
#include <tolvek/detail/WideDigits.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reference_codec.h"

namespace {

using namespace Protocol::Tolvek;
using namespace TolvekTest;

template <class CFormatT>
class WideDigits : public ::testing::Test {
protected:
    using TDigits = Detail::TWideDigits<CFormatT>;
    static constexpr std::uint32_t Bits = CFormatT::GetBitSizeFloor();
    static constexpr std::uint64_t MaxValue = (std::uint64_t{1} << Bits) - 1;

    // 0, the largest value, and around every weight that a frame value
    // reaches and every multiple of it by the digit's base minus one, where
    // a digit and all below it turn over.
    static std::vector<std::uint64_t> EdgeValues() {
        std::vector<std::uint64_t> oValues = {0, 1, MaxValue - 1, MaxValue};
        for (unsigned j = 0; j < CFormatT::PatternLen; ++j) {
            const std::uint64_t u64Weight = CFormatT::GetPermutationsRightSide(j + 1);
            const std::uint32_t u32Base = CFormatT::GetBase(j);
            if (u32Base <= 1 || u64Weight > MaxValue) {
                continue;
            }
            for (std::uint64_t u64Mult = 1; u64Mult <= u32Base; ++u64Mult) {
                if (u64Weight > MaxValue / u64Mult) {
                    break;
                }
                const std::uint64_t u64Edge = u64Weight * u64Mult;
                for (std::uint64_t u64Near : {u64Edge - 1, u64Edge, u64Edge + 1}) {
                    if (u64Near <= MaxValue) {
                        oValues.push_back(u64Near);
                    }
                }
            }
        }
        return oValues;
    }

    // Uniform over the bit length, then over the values of that length, so
    // that short values are as common as long ones.
    static std::vector<std::uint64_t> RandomValues(unsigned uCount) {
        std::mt19937_64 oRng(Bits);
        std::vector<std::uint64_t> oValues;
        for (unsigned i = 0; i < uCount; ++i) {
            const auto uLen = static_cast<unsigned>(oRng() % Bits) + 1;
            oValues.push_back(oRng() & (MaxValue >> (Bits - uLen)));
        }
        return oValues;
    }

    // Writes over a row that holds the reference frame with its digit
    // positions spoilt: every character must come out as the reference's,
    // and character 13 must stay as it was.
    static void ExpectWritten(std::uint64_t u64Value) {
        char acExpected[CFormatT::PatternLen + 1] = {};
        ReferenceEncodeFrame<CFormatT>(acExpected, u64Value, 1);
        char acRow[CFormatT::PatternLen + 1];
        for (unsigned j = 0; j < CFormatT::PatternLen; ++j) {
            const bool bDigit = CFormatT::GetBase(j) > 1 && static_cast<int>(j) != CFormatT::GetSeqNrIdx();
            acRow[j] = bDigit ? '#' : acExpected[j];
        }
        acRow[CFormatT::PatternLen] = '$';
        TDigits::Write(acRow, u64Value);
        ASSERT_EQ(std::string(acRow, CFormatT::PatternLen), std::string(acExpected, CFormatT::PatternLen))
            << "value " << u64Value;
        ASSERT_EQ(acRow[CFormatT::PatternLen], '$') << "value " << u64Value;
        ASSERT_EQ(TDigits::Read(acRow), u64Value) << "frame '" << acRow << "'";
    }
};

using TFormats = ::testing::Types<CWsprFormat, CFt4Format, CJt9Format>;

struct TFormatName {
    template <class T>
    static std::string GetName(int) {
        if (std::is_same_v<T, CWsprFormat>) return "WSPR";
        if (std::is_same_v<T, CFt4Format>) return "FT4";
        return "JT9";
    }
};

TYPED_TEST_SUITE(WideDigits, TFormats, TFormatName);

TYPED_TEST(WideDigits, EdgeValuesAsTheLiteralAlgorithm) {
    for (std::uint64_t u64Value : TestFixture::EdgeValues()) {
        TestFixture::ExpectWritten(u64Value);
    }
}

TYPED_TEST(WideDigits, RandomValuesAsTheLiteralAlgorithm) {
    for (std::uint64_t u64Value : TestFixture::RandomValues(100000)) {
        TestFixture::ExpectWritten(u64Value);
    }
}

// Received text: any byte at any position, mostly characters of the frame
// alphabets, reads as the literal algorithm reads it (0 outside an alphabet,
// wrapping).
TYPED_TEST(WideDigits, ReadsArbitraryTextAsTheLiteralAlgorithm) {
    std::mt19937 oRng(11);
    const std::string oSet = "ABCDEFGHIJKLMNOPQRSTUVWXYZab0123456789 +=./?";
    for (int iRound = 0; iRound < 100000; ++iRound) {
        char acRow[TypeParam::PatternLen + 1] = {};
        for (unsigned j = 0; j < TypeParam::PatternLen; ++j) {
            acRow[j] = oRng() % 4 == 0 ? static_cast<char>(oRng()) : oSet[oRng() % oSet.size()];
        }
        ASSERT_EQ(TestFixture::TDigits::Read(acRow), ReferenceDecodeValue<TypeParam>(acRow))
            << "'" << std::string(acRow, TypeParam::PatternLen) << "'";
    }
}

}  // namespace

// SPDX-License-Identifier: MIT
// The narrow digit path, compiled on the host whatever TOLVEK_CODEC chooses,
// against the literal algorithm: division by every weight.

#include <tolvek/detail/NarrowDigits.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "format_traits.h"
#include "reference_codec.h"

namespace {

using namespace TolvekTest;

// The same comparison at compile time, for the values where a wrong bound
// would show first: 0, 2^B - 1, and both sides of each weight.
template <class CFormatT>
constexpr bool DoesNarrowWriteDivide(std::uint64_t u64Value) {
    char acRow[13] = {};
    Protocol::Tolvek::Detail::TNarrowDigits<CFormatT>::Write(acRow, u64Value);
    for (unsigned j = 0; j < CFormatT::PatternLen; ++j) {
        if (static_cast<int>(j) != CFormatT::GetSeqNrIdx() && CFormatT::GetBase(j) > 1) {
            const std::uint64_t u64Digit = (u64Value / CFormatT::GetPermutationsRightSide(j + 1)) % CFormatT::GetBase(j);
            if (acRow[j] != CFormatT::CustomBaseMap(j, static_cast<unsigned>(u64Digit))) {
                return false;
            }
        }
    }
    return true;
}

template <class CFormatT>
constexpr bool DoesNarrowWriteDivideAtEdges() {
    const std::uint64_t u64Max = (std::uint64_t{1} << CFormatT::GetBitSizeFloor()) - 1;
    if (!DoesNarrowWriteDivide<CFormatT>(0) || !DoesNarrowWriteDivide<CFormatT>(u64Max)) {
        return false;
    }
    for (unsigned j = 0; j < CFormatT::PatternLen; ++j) {
        const std::uint64_t u64Weight = CFormatT::GetPermutationsRightSide(j + 1);
        if (u64Weight <= u64Max &&
            (!DoesNarrowWriteDivide<CFormatT>(u64Weight - 1) || !DoesNarrowWriteDivide<CFormatT>(u64Weight))) {
            return false;
        }
    }
    return true;
}

static_assert(DoesNarrowWriteDivideAtEdges<Protocol::Tolvek::CWsprFormat>());
static_assert(DoesNarrowWriteDivideAtEdges<Protocol::Tolvek::CFt4Format>());
static_assert(DoesNarrowWriteDivideAtEdges<Protocol::Tolvek::CJt9Format>());

template <class TFactory>
class NarrowDigits : public ::testing::Test {
protected:
    using CFormat = typename TFactory::CFormatType;
    using TDigits = Protocol::Tolvek::Detail::TNarrowDigits<CFormat>;
    static constexpr std::uint32_t Bits = CFormat::GetBitSizeFloor();
    static constexpr std::uint64_t MaxValue = Bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << Bits) - 1;

    // 0, the largest value, and each weight below it with its neighbours:
    // where a digit rolls over and every digit to its right is 0 or maximal.
    static std::vector<std::uint64_t> EdgeValues() {
        std::vector<std::uint64_t> oValues = {0, 1, MaxValue - 1, MaxValue};
        for (unsigned j = 0; j < CFormat::PatternLen; ++j) {
            const std::uint64_t u64Weight = CFormat::GetPermutationsRightSide(j + 1);
            for (const std::uint64_t u64Step : {u64Weight, 2 * u64Weight, (CFormat::GetBase(j) - 1) * u64Weight}) {
                for (const std::uint64_t u64Value : {u64Step - 1, u64Step, u64Step + 1}) {
                    if (u64Step != 0 && u64Value <= MaxValue) {
                        oValues.push_back(u64Value);
                    }
                }
            }
        }
        return oValues;
    }

    // The digit positions of the reference frame, the rest left as '#'.
    static std::string Expected(std::uint64_t u64Value) {
        char acFull[14] = {};
        ReferenceEncodeFrame<CFormat>(acFull, u64Value, 0);
        std::string oRow(CFormat::PatternLen, '#');
        for (unsigned j = 0; j < CFormat::PatternLen; ++j) {
            if (static_cast<int>(j) != CFormat::GetSeqNrIdx() && CFormat::GetBase(j) > 1) {
                oRow[j] = acFull[j];
            }
        }
        return oRow;
    }

    static std::string Written(std::uint64_t u64Value) {
        std::string oRow(CFormat::PatternLen, '#');
        TDigits::Write(oRow.data(), u64Value);
        return oRow;
    }

    static void ExpectValue(std::uint64_t u64Value) {
        const std::string oRow = Written(u64Value);
        ASSERT_EQ(oRow, Expected(u64Value)) << "value " << u64Value;
        ASSERT_EQ(TDigits::Read(oRow.c_str()), u64Value) << "value " << u64Value;
    }
};

TYPED_TEST_SUITE(NarrowDigits, TAllFactories, TFactoryName);

TYPED_TEST(NarrowDigits, EdgeValuesWriteAndReadLikeTheLiteralAlgorithm) {
    for (const std::uint64_t u64Value : TestFixture::EdgeValues()) {
        TestFixture::ExpectValue(u64Value);
    }
}

TYPED_TEST(NarrowDigits, RandomValuesWriteAndReadLikeTheLiteralAlgorithm) {
    std::mt19937_64 oRng(20261222);
    for (int i = 0; i < 100000; ++i) {
        TestFixture::ExpectValue(oRng() & TestFixture::MaxValue);
    }
}

// Values whose fraction lies close to a digit step in every position:
// runs of equal low digits (all 0 or all at their base - 1), where an
// error of one unit in the fraction would show as a wrong digit.
TYPED_TEST(NarrowDigits, DigitRunsAtTheirEnds) {
    using CFormat = typename TestFixture::CFormat;
    std::mt19937_64 oRng(7);
    for (unsigned j = 0; j < CFormat::PatternLen; ++j) {
        const std::uint64_t u64Weight = CFormat::GetPermutationsRightSide(j + 1);
        if (u64Weight > TestFixture::MaxValue) {
            continue;
        }
        for (int i = 0; i < 2000; ++i) {
            const std::uint64_t u64High = (oRng() & TestFixture::MaxValue) / u64Weight;
            const std::uint64_t u64Base = u64High * u64Weight;
            for (const std::uint64_t u64Value : {u64Base, u64Base + u64Weight - 1}) {
                if (u64Value <= TestFixture::MaxValue && u64Value >= u64Base) {
                    TestFixture::ExpectValue(u64Value);
                }
            }
        }
    }
}

}  // namespace

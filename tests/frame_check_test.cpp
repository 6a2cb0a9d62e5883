// SPDX-License-Identifier: MIT
#include <tolvek/Tolvek.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "format_traits.h"
#include "reference_codec.h"

namespace {

using namespace Protocol::Tolvek;
using namespace TolvekTest;

// The check runs at compile time as well.
static_assert(CFt4FrameCheck::Check("CQ 4N0CIYHRZZ").eFault == TFrameFault::None);
static_assert(CWsprFrameCheck::Check("018SVH HK68 D").eFault == TFrameFault::None);
static_assert(CJt9FrameCheck::Check("BF.8ORIE4/NS7").eFault == TFrameFault::ValueTooLarge);
static_assert(CWsprFrameCheck::GetSeqNr("Q00AAA AA15 A") == 2);

template <class TFactory>
class FrameCheck : public ::testing::Test {};
TYPED_TEST_SUITE(FrameCheck, TAllFactories, TFactoryName);

// Every frame the encoder writes passes and tells its place in the sequence.
TYPED_TEST(FrameCheck, AcceptsEveryEncodedFrame) {
    using CFormat = typename TypeParam::CFormatType;
    using CCheck = CFrameCheckT<CFormat>;
    constexpr std::uint32_t Bits = CFormat::GetBitSizeFloor();
    std::mt19937 oRng(Bits + 1);
    for (std::uint32_t u32Len = 1; u32Len <= 8 * Bits; u32Len += 1 + static_cast<std::uint32_t>(oRng() % 7)) {
        std::vector<std::uint8_t> oInput((u32Len + 7) / 8);
        for (auto& u8 : oInput) {
            u8 = static_cast<std::uint8_t>(oRng());
        }
        // All ones as well: the largest value of every frame.
        for (int iAllOnes = 0; iAllOnes < 2; ++iAllOnes) {
            if (iAllOnes == 1) {
                oInput.assign(oInput.size(), 0xFF);
            }
            TypeParam oFactory;
            const unsigned uFrames = oFactory.EncodeRaw(oInput.data(), u32Len);
            for (unsigned i = 0; i < uFrames; ++i) {
                const char* pcFrame = oFactory.GetPacket(i);
                const TFrameVerdict oVerdict = CCheck::Check(pcFrame);
                ASSERT_EQ(oVerdict.eFault, TFrameFault::None)
                    << pcFrame << " at " << int{oVerdict.u8Pos} << ": " << GetFrameFaultText(oVerdict.eFault);
                const int iSeqIdx = CFormat::GetSeqNrIdx();
                if (iSeqIdx < 0) {
                    EXPECT_EQ(CCheck::GetSeqNr(pcFrame), -1);
                } else {
                    const int iSeqLen = static_cast<int>(std::strlen(CFormat::GetFormatElement(static_cast<unsigned>(iSeqIdx))->pcAlphabet));
                    EXPECT_EQ(CCheck::GetSeqNr(pcFrame), static_cast<int>(i) % iSeqLen) << pcFrame;
                }
            }
        }
    }
}

template <class CFormatT>
std::string FrameOf(std::uint64_t u64Value) {
    char acRow[14] = {};
    ReferenceEncodeFrame<CFormatT>(acRow, u64Value, 0);
    return acRow;
}

// The largest text the pattern allows: every digit at its highest.
template <class CFormatT>
std::string LargestText() {
    std::string oText = FrameOf<CFormatT>(0);
    for (unsigned j = 0; j < 13; ++j) {
        if (CFormatT::GetBase(j) > 1 && static_cast<int>(j) != CFormatT::GetSeqNrIdx()) {
            oText[j] = CFormatT::CustomBaseMap(j, CFormatT::GetBase(j) - 1);
        }
    }
    return oText;
}

struct TFaultCase {
    const char* pcWhat;
    std::string oText;
    TFrameFault eFault;
    unsigned uPos;
};

// The check of a text and its length; for a text without a NUL, the check of
// the NUL-terminated string says the same.
template <class CFormatT>
void ExpectFaults(const std::vector<TFaultCase>& oCases) {
    using CCheck = CFrameCheckT<CFormatT>;
    for (const auto& oCase : oCases) {
        const TFrameVerdict oVerdict = CCheck::Check(oCase.oText.data(), oCase.oText.size());
        EXPECT_EQ(oVerdict.eFault, oCase.eFault) << oCase.pcWhat << ": '" << oCase.oText << "'";
        EXPECT_EQ(oVerdict.u8Pos, oCase.uPos) << oCase.pcWhat << ": '" << oCase.oText << "'";
        if (oCase.oText.find('\0') == std::string::npos) {
            const TFrameVerdict oTerminated = CCheck::Check(oCase.oText.c_str());
            EXPECT_EQ(oTerminated.eFault, oVerdict.eFault) << oCase.pcWhat;
            EXPECT_EQ(oTerminated.u8Pos, oVerdict.u8Pos) << oCase.pcWhat;
        }
    }
}

constexpr std::uint64_t Pow2(unsigned uBits) { return std::uint64_t{1} << uBits; }

TEST(FrameCheckFaults, Wspr) {
    ExpectFaults<CWsprFormat>({
        {"largest value of 39 bits", FrameOf<CWsprFormat>(Pow2(39) - 1), TFrameFault::None, 0},
        {"12 characters", "018SVH HK68 ", TFrameFault::WrongLength, 12},
        {"14 characters", "018SVH HK68 DD", TFrameFault::WrongLength, 13},
        {"empty", "", TFrameFault::WrongLength, 0},
        {"literal", "018SVH-HK68 D", TFrameFault::WrongLiteral, 6},
        {"sequence", "218SVH HK68 D", TFrameFault::BadSequence, 0},
        {"NUL as sequence character", std::string("\0" "18SVH HK68 D", 13), TFrameFault::BadSequence, 0},
        {"digit position", "0A8SVH HK68 D", TFrameFault::OutsideAlphabet, 1},
        {"letter position", "0181VH HK68 D", TFrameFault::OutsideAlphabet, 3},
        {"locator letter past R", "018SVH SK68 D", TFrameFault::OutsideAlphabet, 7},
        {"power letter past S", "018SVH HK68 T", TFrameFault::OutsideAlphabet, 12},
        {"value 2^39", FrameOf<CWsprFormat>(Pow2(39)), TFrameFault::ValueTooLarge, 12},
        {"largest the pattern allows", LargestText<CWsprFormat>(), TFrameFault::ValueTooLarge, 1},
    });
}

TEST(FrameCheckFaults, Ft4) {
    ExpectFaults<CFt4Format>({
        {"largest value of 32 bits", FrameOf<CFt4Format>(Pow2(32) - 1), TFrameFault::None, 0},
        {"13 characters and more", "CQ 4N0CIYHRZZ CQ", TFrameFault::WrongLength, 13},
        {"cut", "CQ 4N0", TFrameFault::WrongLength, 6},
        {"literal", "CQ 4X0CIYHRZZ", TFrameFault::WrongLiteral, 4},
        {"sequence", "CQ 4NACIYHRZZ", TFrameFault::BadSequence, 5},
        // The encoder writes at most 8 frames: digits 8 and 9 never occur.
        {"sequence digit 8", "CQ 4N8CIYHRZZ", TFrameFault::BadSequence, 5},
        {"sequence digit 9", "CQ 4N9CIYHRZZ", TFrameFault::BadSequence, 5},
        {"NUL among 13 characters", std::string("CQ 4N0CIY\0RZZ", 13), TFrameFault::OutsideAlphabet, 9},
        {"NUL literal", std::string("CQ\0" "4N0CIYHRZZ", 13), TFrameFault::WrongLiteral, 2},
        {"text after a NUL", std::string("CQ 4N0CIYHRZZ\0junk", 18), TFrameFault::WrongLength, 13},
        {"letter position", "CQ 4N0CIYHRZ9", TFrameFault::OutsideAlphabet, 12},
        {"lower case", "CQ 4N0cIYHRZZ", TFrameFault::OutsideAlphabet, 6},
        {"value 2^32", FrameOf<CFt4Format>(Pow2(32)), TFrameFault::ValueTooLarge, 12},
        {"largest the pattern allows", LargestText<CFt4Format>(), TFrameFault::ValueTooLarge, 6},
    });
}

TEST(FrameCheckFaults, Jt9) {
    ExpectFaults<CJt9Format>({
        {"largest value of 63 bits", FrameOf<CJt9Format>(Pow2(63) - 1), TFrameFault::None, 0},
        {"12 characters", "AF.8ORIE4/NS", TFrameFault::WrongLength, 12},
        {"minus is not in the set", "AF.8ORIE4-NS7", TFrameFault::OutsideAlphabet, 9},
        {"lower case", "AF.8oRIE4/NS7", TFrameFault::OutsideAlphabet, 4},
        {"first character other than A", "BAAAAAAAAAAAA", TFrameFault::ValueTooLarge, 0},
        {"value 2^63", FrameOf<CJt9Format>(Pow2(63)), TFrameFault::ValueTooLarge, 12},
        {"largest the pattern allows", LargestText<CJt9Format>(), TFrameFault::ValueTooLarge, 0},
    });
}

TEST(FrameCheckSequence, NumbersAndAbsence) {
    EXPECT_EQ(CFt4FrameCheck::GetSeqNr("CQ 4N7CIYHRZZ"), 7);
    EXPECT_EQ(CFt4FrameCheck::GetSeqNr("CQ 4N8CIYHRZZ"), -1);  // no frame 8
    EXPECT_EQ(CFt4FrameCheck::GetSeqNr("CQ 4N9CIYHRZZ"), -1);
    EXPECT_EQ(CFt4FrameCheck::GetSeqNr("CQ 4NXCIYHRZZ"), -1);
    EXPECT_EQ(CFt4FrameCheck::GetSeqNr("CQ 4N"), -1);  // ends before the digit
    EXPECT_EQ(CWsprFrameCheck::GetSeqNr("Q"), 2);
    EXPECT_EQ(CWsprFrameCheck::GetSeqNr(""), -1);
    EXPECT_EQ(CJt9FrameCheck::GetSeqNr("AF.8ORIE4/NS7"), -1);
}

}  // namespace

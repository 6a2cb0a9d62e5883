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

using namespace TolvekTest;

template <class TFactory>
class Encoder : public ::testing::Test {
protected:
    using CFormat = typename TFactory::CFormatType;
    static constexpr std::uint32_t Bits = CFormat::GetBitSizeFloor();
    static constexpr std::uint32_t MaxBits = Bits * TFactory::MaxSubframes;

    static std::vector<std::uint8_t> RandomBytes(std::mt19937& oRng, std::size_t uCount) {
        std::vector<std::uint8_t> oBytes(uCount);
        for (auto& u8Byte : oBytes) {
            u8Byte = static_cast<std::uint8_t>(oRng());
        }
        return oBytes;
    }

    // Rows that no encode writes, to see which ones a call touched.
    static void MarkRows(TFactory& oFactory) {
        std::memset(oFactory.acPackets, '#', sizeof(oFactory.acPackets));
    }

    static bool AreRowsMarked(const TFactory& oFactory) {
        for (const auto& acRow : oFactory.acPackets) {
            for (char c : acRow) {
                if (c != '#') {
                    return false;
                }
            }
        }
        return true;
    }
};

TYPED_TEST_SUITE(Encoder, TAllFactories, TFactoryName);

TYPED_TEST(Encoder, WorkedFramesOfTheSample) {
    using TExp = TExpected<TypeParam>;
    const TSample oSample;
    TypeParam oFactory;
    ASSERT_EQ(oFactory.EncodeRaw(oSample.au8Bytes, 88), TExp::FrameCount);
    for (unsigned i = 0; i < TExp::FrameCount; ++i) {
        EXPECT_STREQ(oFactory.GetPacket(i), TExp::Frames[i]) << "frame " << i;
    }
    for (unsigned i = TExp::FrameCount; i < TypeParam::MaxSubframes; ++i) {
        EXPECT_STREQ(oFactory.GetPacket(i), "") << "row " << i;
    }

    // Whole frames come back: F * B bits, the fill bits zero.
    const std::uint32_t u32Decoded = TExp::FrameCount * TestFixture::Bits;
    const std::size_t uNeeded = (u32Decoded + 7) / 8;
    std::uint8_t au8Out[16] = {};
    const std::uint8_t au8Zero[16] = {};
    EXPECT_EQ(oFactory.DecodeFrames(static_cast<std::uint8_t>(TExp::FrameCount), au8Out,
                                    static_cast<std::uint32_t>(uNeeded - 1)),
              0u);
    EXPECT_EQ(std::memcmp(au8Out, au8Zero, 16), 0) << "a refused decode wrote";
    ASSERT_EQ(oFactory.DecodeFrames(static_cast<std::uint8_t>(TExp::FrameCount), au8Out,
                                    static_cast<std::uint32_t>(uNeeded)),
              u32Decoded);
    EXPECT_EQ(std::memcmp(au8Out, oSample.au8Bytes, 11), 0);
    for (unsigned i = 11; i < 16; ++i) {
        EXPECT_EQ(au8Out[i], 0) << "byte " << i;
    }
}

// For every length a format can take: the frames are those of the literal
// algorithm, and decoding gives back exactly the input bits, zeros up to the
// whole frame, and leaves every later bit as it was.
TYPED_TEST(Encoder, RoundTripOfEveryLength) {
    using CFormat = typename TestFixture::CFormat;
    constexpr std::uint32_t Bits = TestFixture::Bits;
    std::mt19937 oRng(Bits);
    for (std::uint32_t u32Len = 0; u32Len <= TestFixture::MaxBits; ++u32Len) {
        SCOPED_TRACE("bit length " + std::to_string(u32Len));
        const auto oInput = TestFixture::RandomBytes(oRng, (u32Len + 7) / 8);
        TypeParam oFactory;
        const std::uint32_t u32Frames = (u32Len + Bits - 1) / Bits;
        ASSERT_EQ(oFactory.EncodeRaw(oInput.data(), u32Len), u32Frames);

        const auto oExpected = ReferenceEncode<CFormat>(oInput.data(), u32Len);
        ASSERT_EQ(oExpected.size(), u32Frames);
        for (std::uint32_t i = 0; i < u32Frames; ++i) {
            ASSERT_EQ(std::string(oFactory.GetPacket(i)), oExpected[i]) << "frame " << i;
        }

        const std::uint32_t u32Written = u32Frames * Bits;
        auto oOut = TestFixture::RandomBytes(oRng, (u32Written + 7) / 8 + 2);
        const auto oBefore = oOut;
        ASSERT_EQ(oFactory.DecodeFrames(static_cast<std::uint8_t>(u32Frames), oOut.data(),
                                        static_cast<std::uint32_t>(oOut.size())),
                  u32Written);
        for (std::uint32_t p = 0; p < 8 * oOut.size(); ++p) {
            const bool bExpected = p < u32Len ? GetBit(oInput.data(), p)
                                   : p < u32Written ? false
                                                    : GetBit(oBefore.data(), p);
            ASSERT_EQ(GetBit(oOut.data(), p), bExpected) << "output bit " << p;
        }
    }
}

// Received text may hold anything: the value is that of the literal
// algorithm (wrapping, digit 0 outside an alphabet), cut to B bits.
TYPED_TEST(Encoder, DecodesArbitraryTextLikeTheLiteralAlgorithm) {
    using CFormat = typename TestFixture::CFormat;
    constexpr std::uint32_t Bits = TestFixture::Bits;
    std::mt19937 oRng(7);
    TypeParam oFactory;
    for (int iRound = 0; iRound < 2000; ++iRound) {
        for (auto& acRow : oFactory.acPackets) {
            for (std::size_t j = 0; j < CFormat::PatternLen; ++j) {
                // Mostly characters of the frame alphabets, sometimes any byte.
                const char* pcSet = "ABCDEFGHIJKLMNOPQRSTUVWXYZab0123456789 +=./?";
                acRow[j] = oRng() % 4 == 0 ? static_cast<char>(oRng())
                                           : pcSet[oRng() % std::strlen(pcSet)];
            }
        }
        std::uint8_t au8Out[64] = {};
        ASSERT_EQ(oFactory.DecodeFrames(TypeParam::MaxSubframes, au8Out, sizeof(au8Out)),
                  Bits * TypeParam::MaxSubframes);
        for (unsigned i = 0; i < TypeParam::MaxSubframes; ++i) {
            const std::uint64_t u64Value = ReferenceDecodeValue<CFormat>(oFactory.acPackets[i]);
            for (std::uint32_t k = 0; k < Bits; ++k) {
                ASSERT_EQ(GetBit(au8Out, i * Bits + k), ((u64Value >> k) & 1u) != 0)
                    << "row " << i << " '" << std::string(oFactory.acPackets[i], 13) << "' bit " << k;
            }
        }
    }
}

TYPED_TEST(Encoder, RefusesMoreThanMaxSubframes) {
    const std::vector<std::uint8_t> oInput(80, 0x5A);
    TypeParam oFactory;
    for (std::uint32_t u32Len : {TestFixture::MaxBits + 1, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        this->MarkRows(oFactory);
        EXPECT_EQ(oFactory.oEncoder.EncodeBigEndian(oInput.data(), u32Len), 0u) << u32Len;
        EXPECT_TRUE(this->AreRowsMarked(oFactory)) << "rows written for " << u32Len;
    }
    EXPECT_EQ(oFactory.EncodeRaw(oInput.data(), TestFixture::MaxBits), TypeParam::MaxSubframes);

    std::uint8_t au8Out[300];
    std::memset(au8Out, 0xEE, sizeof(au8Out));
    for (std::uint8_t u8Count : {std::uint8_t{9}, std::uint8_t{255}}) {
        EXPECT_EQ(oFactory.DecodeFrames(u8Count, au8Out, sizeof(au8Out)), 0u);
    }
    for (std::uint8_t u8Byte : au8Out) {
        ASSERT_EQ(u8Byte, 0xEE) << "a refused decode wrote";
    }
}

TYPED_TEST(Encoder, CapacityIsComparedWithoutWrapping) {
    const TSample oSample;
    TypeParam oFactory;
    const auto u8Frames = static_cast<std::uint8_t>(oFactory.EncodeRaw(oSample.au8Bytes, 88));
    // Claimed capacities whose bit count does not fit 32 bits; the decode
    // writes only the frames' bits, which the buffer holds.
    for (std::uint32_t u32Capacity : {0x20000000u, 0x20000001u, 0xFFFFFFFFu}) {
        std::uint8_t au8Out[16] = {};
        EXPECT_EQ(oFactory.DecodeFrames(u8Frames, au8Out, u32Capacity), u8Frames * TestFixture::Bits);
        EXPECT_EQ(std::memcmp(au8Out, oSample.au8Bytes, 11), 0);
    }
}

TYPED_TEST(Encoder, SequenceAndLiteralsDoNotCarryBits) {
    const TSample oSample;
    TypeParam oFactory;
    const auto u8Frames = static_cast<std::uint8_t>(oFactory.EncodeRaw(oSample.au8Bytes, 88));
    using CFormat = typename TestFixture::CFormat;
    for (unsigned i = 0; i < u8Frames; ++i) {
        for (unsigned j = 0; j < CFormat::PatternLen; ++j) {
            if (CFormat::GetBase(j) <= 1) {
                oFactory.acPackets[i][j] = '~';
            }
        }
    }
    std::uint8_t au8Out[16] = {};
    EXPECT_NE(oFactory.DecodeFrames(u8Frames, au8Out, sizeof(au8Out)), 0u);
    EXPECT_EQ(std::memcmp(au8Out, oSample.au8Bytes, 11), 0);
}

TYPED_TEST(Encoder, EmptyInputAndEmptyRows) {
    TypeParam oFactory;
    this->MarkRows(oFactory);
    EXPECT_EQ(oFactory.EncodeRaw(nullptr, 0), 0u);
    EXPECT_TRUE(this->AreRowsMarked(oFactory));

    std::memset(oFactory.acPackets, 0, sizeof(oFactory.acPackets));
    std::uint8_t au8Out[8];
    std::memset(au8Out, 0xFF, sizeof(au8Out));
    EXPECT_EQ(oFactory.DecodeFrames(1, au8Out, sizeof(au8Out)), TestFixture::Bits);
    for (std::uint32_t p = 0; p < 64; ++p) {
        EXPECT_EQ(GetBit(au8Out, p), p >= TestFixture::Bits) << "bit " << p;
    }
    EXPECT_EQ(oFactory.DecodeFrames(0, au8Out, 0), 0u);
}

TEST(EncoderSequence, WsprRestartsAfterThreeFramesFt4CountsToEight) {
    const std::vector<std::uint8_t> oInput(40, 0xA5);
    Protocol::Tolvek::CWsprPacketFactory oWspr;
    ASSERT_EQ(oWspr.EncodeRaw(oInput.data(), 8 * 39), 8u);
    Protocol::Tolvek::CFt4PacketFactory oFt4;
    ASSERT_EQ(oFt4.EncodeRaw(oInput.data(), 8 * 32), 8u);
    std::string oWsprSeq;
    std::string oFt4Seq;
    for (unsigned i = 0; i < 8; ++i) {
        oWsprSeq += oWspr.GetPacket(i)[0];
        oFt4Seq += oFt4.GetPacket(i)[5];
    }
    EXPECT_EQ(oWsprSeq, "01Q01Q01");
    EXPECT_EQ(oFt4Seq, "01234567");
}

TEST(EncoderJt9, EveryFrameStartsWithA) {
    std::vector<std::uint8_t> oInput(63, 0xFF);
    Protocol::Tolvek::CJt9PacketFactory oJt9;
    ASSERT_EQ(oJt9.EncodeRaw(oInput.data(), 504), 8u);
    for (unsigned i = 0; i < 8; ++i) {
        EXPECT_EQ(oJt9.GetPacket(i)[0], 'A') << oJt9.GetPacket(i);
    }
}

}  // namespace

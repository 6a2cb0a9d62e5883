// SPDX-License-Identifier: MIT
#include <tolvek/detail/BitwiseCopy.h>

#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "reference_codec.h"

namespace {

using Protocol::Tolvek::BitwiseCopy;
using TolvekTest::GetBit;
using TolvekTest::SetBit;

// One bit at a time, exactly as the copy is defined.
void CopyBitByBit(std::uint8_t* pu8Dst, std::uint32_t u32DstBit, const std::uint8_t* pu8Src,
                  std::uint32_t u32SrcBit, std::uint32_t u32Count) {
    for (std::uint32_t k = 0; k < u32Count; ++k) {
        SetBit(pu8Dst, u32DstBit + k, GetBit(pu8Src, u32SrcBit + k));
    }
}

TEST(BitwiseCopy, OddOffsetsKeepNeighbourBits) {
    const struct {
        std::uint32_t u32DstBit, u32SrcBit, u32Count;
    } aCases[] = {
        {0, 0, 0},  {5, 3, 0},  {3, 0, 1},   {7, 7, 1},  {1, 2, 5},   {3, 5, 6},
        {7, 0, 9},  {0, 7, 9},  {13, 3, 39}, {9, 0, 63}, {0, 39, 39}, {117, 1, 64},
    };
    for (const auto& oCase : aCases) {
        for (std::uint8_t u8Fill : {std::uint8_t{0x00}, std::uint8_t{0xFF}, std::uint8_t{0x96}}) {
            std::uint8_t au8Src[24];
            for (std::size_t i = 0; i < sizeof(au8Src); ++i) {
                au8Src[i] = static_cast<std::uint8_t>(0x3C ^ (i * 37));
            }
            std::uint8_t au8Dst[32];
            std::uint8_t au8Want[32];
            for (std::size_t i = 0; i < sizeof(au8Dst); ++i) {
                au8Dst[i] = au8Want[i] = u8Fill;
            }
            BitwiseCopy(au8Dst, oCase.u32DstBit, au8Src, oCase.u32SrcBit, oCase.u32Count);
            CopyBitByBit(au8Want, oCase.u32DstBit, au8Src, oCase.u32SrcBit, oCase.u32Count);
            for (std::size_t i = 0; i < sizeof(au8Dst); ++i) {
                EXPECT_EQ(au8Dst[i], au8Want[i])
                    << "byte " << i << " dst " << oCase.u32DstBit << " src " << oCase.u32SrcBit
                    << " count " << oCase.u32Count << " fill " << int{u8Fill};
            }
        }
    }
}

// Exactly-sized buffers, so that the sanitizer run catches a read or write of
// a byte outside the two ranges.
TEST(BitwiseCopy, MatchesBitByBitAndStaysInsideItsBytes) {
    std::mt19937 oRng(2024);
    for (int iRound = 0; iRound < 20000; ++iRound) {
        const std::uint32_t u32Count = static_cast<std::uint32_t>(oRng() % 80);
        const std::uint32_t u32SrcBit = static_cast<std::uint32_t>(oRng() % 8);
        const std::uint32_t u32DstBit = static_cast<std::uint32_t>(oRng() % 8);
        std::vector<std::uint8_t> oSrc((u32SrcBit + u32Count + 7) / 8);
        std::vector<std::uint8_t> oDst((u32DstBit + u32Count + 7) / 8);
        for (auto& u8 : oSrc) {
            u8 = static_cast<std::uint8_t>(oRng());
        }
        for (auto& u8 : oDst) {
            u8 = static_cast<std::uint8_t>(oRng());
        }
        auto oWant = oDst;
        BitwiseCopy(oDst.data(), u32DstBit, oSrc.data(), u32SrcBit, u32Count);
        CopyBitByBit(oWant.data(), u32DstBit, oSrc.data(), u32SrcBit, u32Count);
        ASSERT_EQ(oDst, oWant) << "dst " << u32DstBit << " src " << u32SrcBit << " count " << u32Count;
    }
}

}  // namespace

// SPDX-License-Identifier: MIT
#pragma once

// The three factories with the facts the tests expect of each.

#include <tolvek/Tolvek.h>

#include <cstdint>

#include <gtest/gtest.h>

namespace TolvekTest {

using Protocol::Tolvek::CFt4PacketFactory;
using Protocol::Tolvek::CJt9PacketFactory;
using Protocol::Tolvek::CWsprPacketFactory;

template <class TFactory>
struct TExpected;

template <>
struct TExpected<CWsprPacketFactory> {
    static constexpr const char* Name = "WSPR";
    static constexpr const char* Frames[3] = {"018SVH HK68 D", "102PAP ON94 Q", "Q00AAA AA15 A"};
    static constexpr unsigned FrameCount = 3;
};

template <>
struct TExpected<CFt4PacketFactory> {
    static constexpr const char* Name = "FT4";
    static constexpr const char* Frames[3] = {"CQ 4N0CIYHRZZ", "CQ 4N1DFQALCP", "CQ 4N2AAKFSRV"};
    static constexpr unsigned FrameCount = 3;
};

template <>
struct TExpected<CJt9PacketFactory> {
    static constexpr const char* Name = "JT9";
    static constexpr const char* Frames[3] = {"AF.8ORIE4/NS7", "AAAAAAAADADD ", nullptr};
    static constexpr unsigned FrameCount = 2;
};

using TAllFactories = ::testing::Types<CWsprPacketFactory, CFt4PacketFactory, CJt9PacketFactory>;

struct TFactoryName {
    template <class T>
    static std::string GetName(int) {
        return TExpected<T>::Name;
    }
};

// The 11-byte sample record 1F 23 27 ... 47.
struct TSample {
    std::uint8_t au8Bytes[11];
    constexpr TSample() : au8Bytes{} {
        for (unsigned i = 0; i < 11; ++i) {
            au8Bytes[i] = static_cast<std::uint8_t>(4 * i + 31);
        }
    }
};

}  // namespace TolvekTest

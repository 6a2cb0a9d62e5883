// SPDX-License-Identifier: MIT
// The schedule's division by constants, against the compiler's own division
// over numbers spread across all 32 bits, for the divisors schedules meet
// and the awkward ones (a 33-bit multiplier, the largest); and the schedule
// at the end of 32-bit time, where its slots must stop rather than wrap.

#include <gtest/gtest.h>
#include <tolvek/Schedule.h>

#include <cstdint>
#include <random>

namespace {

using Protocol::Tolvek::CScheduleT;
using Protocol::Tolvek::TGpsTime;
using Protocol::Tolvek::Detail::CDivideT;

template <std::uint32_t DivisorT>
void ExpectExact() {
    std::mt19937 oRandom(DivisorT);
    for (unsigned i = 0; i < 200000; ++i) {
        // Every bit length equally often, and the numbers just below a multiple.
        const std::uint32_t u32Number = static_cast<std::uint32_t>(oRandom()) >> (i % 32);
        for (std::uint32_t u32Probe : {u32Number, u32Number - u32Number % DivisorT - 1u}) {
            ASSERT_EQ(CDivideT<DivisorT>::Quotient(u32Probe), u32Probe / DivisorT) << u32Probe << " / " << DivisorT;
            ASSERT_EQ(CDivideT<DivisorT>::Remainder(u32Probe), u32Probe % DivisorT) << u32Probe << " % " << DivisorT;
        }
    }
}

TEST(ScheduleDivision, EveryQuotientIsExact) {
    ExpectExact<1>();
    ExpectExact<2>();
    ExpectExact<3>();
    ExpectExact<5>();
    ExpectExact<7>();    // 33-bit multiplier
    ExpectExact<15>();
    ExpectExact<60>();
    ExpectExact<120>();
    ExpectExact<641>();
    ExpectExact<1000>();
    ExpectExact<0x7FFFFFFFu>();
    ExpectExact<0xFFFFFFFFu>();
}

// The 33-bit multipliers and both ends of the range are where an error
// would show first; the compiler checks these where they are planned.
static_assert(CDivideT<7>::Check() && CDivideT<0xFFFFFFFFu>::Check());

// The example tracker's WSPR schedule (a record every 10 minutes at minute 4)
// and an FT4 one (every minute).
using CWspr = CScheduleT<120000, 1000, 5, 2, 1, 3>;
using CFt4 = CScheduleT<7500, 500, 8, 0, 1, 3>;

// 32-bit seconds end at 2106-02-07T06:28:15.999Z. The last whole slot starts
// at 06:26:00 in WSPR and 06:28:07.5 in FT4; a record starts last where all
// its frames still fit: 06:14:00 and 06:27:00.
constexpr std::uint32_t WsprLast = 35791387;  // 4294966440 s: 2106-02-07T06:14:00Z
constexpr std::uint32_t Ft4Last = 572662296;  // 4294967220 s: 2106-02-07T06:27:00Z

TEST(ScheduleEnd, TheLastStartIsTheLastWhoseFramesAll32BitTimeCounts) {
    EXPECT_EQ(CWspr::LastSlot, 35791393u);
    EXPECT_EQ(CFt4::LastSlot, 572662305u);
    EXPECT_EQ(CWspr::LastStart, WsprLast);
    EXPECT_EQ(CFt4::LastStart, Ft4Last);
    EXPECT_EQ(CWspr::StartOf(CWspr::LastStart), (TGpsTime{4294966440u, 0}));
    EXPECT_EQ(CFt4::SendTimeOf(CFt4::FrameSlot(CFt4::LastStart, 2)), (TGpsTime{4294967235u, 500}));
}

TEST(ScheduleEnd, NoStartPastTheLastInsteadOfASlotIn1970) {
    struct TCase {
        TGpsTime oTime;
        std::uint32_t u32Wspr;
        std::uint32_t u32Ft4;
    };
    constexpr std::uint32_t NoStart = 0xFFFFFFFFu;
    static_assert(CWspr::NoStart == NoStart && CFt4::NoStart == NoStart);
    const TCase aCase[] = {
        {{0, 0}, 2, 0},
        {{4294965000u, 0}, 35791377, 572662000},             // 05:50:00, a start of both
        {{4294966441u, 0}, WsprLast, 572662200},             // the last WSPR send time
        {{4294966441u, 1}, NoStart, 572662200},              // a millisecond late
        {{4294967220u, 500}, NoStart, Ft4Last},              // the last FT4 send time
        {{4294967220u, 501}, NoStart, NoStart},
        {{4294967220u, 0}, NoStart, Ft4Last},
        {{4294967227u, 0}, NoStart, NoStart},                // 06:27:07
        {{4294967280u, 0}, NoStart, NoStart},                // in the last, partial WSPR slot (06:28)
        {{4294967295u, 999}, NoStart, NoStart},              // the last moment 32 bits hold
    };
    for (const TCase& oCase : aCase) {
        EXPECT_EQ(CWspr::NextStart(oCase.oTime), oCase.u32Wspr) << oCase.oTime.u32Seconds << "." << oCase.oTime.u16Millis;
        EXPECT_EQ(CFt4::NextStart(oCase.oTime), oCase.u32Ft4) << oCase.oTime.u32Seconds << "." << oCase.oTime.u16Millis;
    }
}

}  // namespace

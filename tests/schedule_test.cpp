// SPDX-License-Identifier: MIT
// The schedule's division by constants, against the compiler's own division
// over numbers spread across all 32 bits, for the divisors schedules meet
// and the awkward ones (a 33-bit multiplier, the largest).

#include <gtest/gtest.h>
#include <tolvek/Schedule.h>

#include <cstdint>
#include <random>

namespace {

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

}  // namespace

// SPDX-License-Identifier: MIT
#pragma once

// When a tracker sends: slots counted from the Unix epoch, the start slots a
// record may begin in, and the slot each of its frames goes in, exactly as
// the ground station places received frames. All from GPS time in integer
// arithmetic; every divisor is a constant, and dividing by it is a multiply
// and a shift (small cores have no divide instruction, and libgcc's helper
// costs flash and hundreds of cycles a call).

#include <cstdint>

namespace Protocol::Tolvek {

// A moment in GPS time as the tracker reads it: Unix seconds (until 2106)
// and the milliseconds into that second, 0 ... 999.
struct TGpsTime {
    std::uint32_t u32Seconds;
    std::uint16_t u16Millis;

    constexpr bool operator<(const TGpsTime& oOther) const {
        return u32Seconds != oOther.u32Seconds ? u32Seconds < oOther.u32Seconds : u16Millis < oOther.u16Millis;
    }
    constexpr bool operator==(const TGpsTime& oOther) const {
        return u32Seconds == oOther.u32Seconds && u16Millis == oOther.u16Millis;
    }
};

namespace Detail {

// floor(n / DivisorT) for every 32-bit n: n * m / 2^s with m = ceil(2^s / d)
// is exact while n * (m * d - 2^s) < 2^s holds for the largest n, the
// smallest such s is found at compile time, and a multiplier of 33 bits is
// split so that every product is 32 x 32 -> 64 bits.
template <std::uint32_t DivisorT>
class CDivideT {
    static_assert(DivisorT != 0, "no division by zero");

    struct TPlan {
        unsigned uShift;
        std::uint64_t u64Multiplier;
    };
    static constexpr std::uint64_t MaxNumerator = 0xFFFFFFFFu;

    static constexpr TPlan MakePlan() {
        for (unsigned uShift = 32; uShift < 64; ++uShift) {
            const std::uint64_t u64Power = std::uint64_t{1} << uShift;
            const std::uint64_t u64Multiplier = (u64Power + DivisorT - 1) / DivisorT;
            const std::uint64_t u64Error = u64Multiplier * DivisorT - u64Power;
            if (u64Error == 0 || MaxNumerator <= (u64Power - 1) / u64Error) {
                return {uShift, u64Multiplier};
            }
        }
        return {0, 0};
    }
    static constexpr TPlan Plan = MakePlan();
    static_assert(Plan.uShift != 0, "no multiplier divides exactly");
    static_assert(Plan.u64Multiplier < (std::uint64_t{1} << 33), "the multiplier takes more than 33 bits");

public:
    static constexpr std::uint32_t Quotient(std::uint32_t u32Number) {
        if constexpr ((DivisorT & (DivisorT - 1)) == 0) {
            std::uint32_t u32Quotient = u32Number;
            for (std::uint32_t u32Divisor = DivisorT; u32Divisor > 1; u32Divisor >>= 1) {
                u32Quotient >>= 1;
            }
            return u32Quotient;
        } else if constexpr (Plan.u64Multiplier < (std::uint64_t{1} << 32)) {
            return static_cast<std::uint32_t>((std::uint64_t{u32Number} * Plan.u64Multiplier) >> Plan.uShift);
        } else {
            const std::uint64_t u64High =
                (std::uint64_t{u32Number} * static_cast<std::uint32_t>(Plan.u64Multiplier)) >> 32;
            return static_cast<std::uint32_t>((u64High + u32Number) >> (Plan.uShift - 32));
        }
    }

    static constexpr std::uint32_t Remainder(std::uint32_t u32Number) {
        return u32Number - Quotient(u32Number) * DivisorT;
    }

    // Where an error would show first: the largest numbers, and those just
    // below a multiple.
    static constexpr bool Check() {
        const std::uint32_t au32Probe[] = {0u, 1u, DivisorT - 1u, DivisorT, 0xFFFFFFFFu, 0xFFFFFFFEu,
                                           0xFFFFFFFFu - 0xFFFFFFFFu % DivisorT,
                                           0xFFFFFFFFu - 0xFFFFFFFFu % DivisorT - 1u, 0x80000000u, 0x7FFFFFFFu};
        for (std::uint32_t u32Number : au32Probe) {
            if (Quotient(u32Number) != u32Number / DivisorT) {
                return false;
            }
        }
        return true;
    }
    static_assert(Check(), "the multiplier misses a quotient");
};

constexpr std::uint32_t Gcd(std::uint32_t a, std::uint32_t b) { return b == 0 ? a : Gcd(b, a % b); }

}  // namespace Detail

// The schedule of one record type. Slot s lasts SlotMillisT from s *
// SlotMillisT after the epoch; each transmission starts TxOffsetMillisT into
// its slot. A record may start only in a slot s with s mod StartEveryT ==
// StartOffsetT, and its frame i goes in slot start + i * IntervalSlotsT.
// Records follow each other in cycles of the fewest whole start periods that
// hold all FramesT frames, so that no two overlap: a record starts in every
// start slot when its frames fit into one period. Time ends where 32-bit
// seconds do (2106-02-07T06:28:16Z): the last record starts where all its
// frames still lie in whole slots before then, and none follows it.
template <std::uint32_t SlotMillisT, std::uint32_t TxOffsetMillisT, std::uint32_t StartEveryT,
          std::uint32_t StartOffsetT, std::uint32_t IntervalSlotsT, std::uint32_t FramesT>
class CScheduleT {
    static_assert(SlotMillisT >= 1000u && TxOffsetMillisT < SlotMillisT,
                  "a slot lasts a second or more (so 32-bit time's slots have 32-bit numbers) and a transmission "
                  "starts inside it");
    static_assert(StartEveryT > 0 && StartOffsetT < StartEveryT, "the start offset lies in the start period");
    static_assert(IntervalSlotsT > 0 && FramesT > 0 && FramesT <= 8, "a record has 1 ... 8 frames");
    static_assert(std::uint64_t{FramesT - 1} * IntervalSlotsT + 2u * std::uint64_t{StartEveryT} < (std::uint64_t{1} << 32),
                  "a cycle of records takes more slots than 32 bits count");

    // Milliseconds and slots in the smallest units both are whole numbers of:
    // a slot is SlotUnits units of Grain ms, a second SecondUnits of them.
    static constexpr std::uint32_t Grain = Detail::Gcd(SlotMillisT, 1000u);
    static constexpr std::uint32_t SlotUnits = SlotMillisT / Grain;
    static constexpr std::uint32_t SecondUnits = 1000u / Grain;

public:
    static constexpr std::uint32_t SlotMillis = SlotMillisT;
    static constexpr std::uint32_t TxOffsetMillis = TxOffsetMillisT;
    static constexpr std::uint32_t StartEvery = StartEveryT;
    static constexpr std::uint32_t StartOffset = StartOffsetT;
    static constexpr std::uint32_t IntervalSlots = IntervalSlotsT;
    static constexpr std::uint32_t Frames = FramesT;
    // Slots from a record's start to its last frame, that one included.
    static constexpr std::uint32_t SpanSlots = (FramesT - 1) * IntervalSlotsT + 1;
    // Slots from one record's start to the next.
    static constexpr std::uint32_t CycleSlots = (SpanSlots + StartEveryT - 1) / StartEveryT * StartEveryT;
    // FrameIn's answer for a slot no frame goes in.
    static constexpr std::uint8_t NoFrame = 0xFF;
    // The last slot wholly before 32-bit seconds end, and the last slot a
    // record starts in with all its frames at or before that one.
    static constexpr std::uint32_t LastSlot =
        static_cast<std::uint32_t>((std::uint64_t{1} << 32) * 1000u / SlotMillisT - 1u);
    static_assert(std::uint64_t{StartEveryT} - 1u + (SpanSlots - 1u) <= LastSlot,
                  "a start period and a record take more slots than 32-bit time holds");
    static constexpr std::uint32_t LastStart =
        LastSlot - (SpanSlots - 1u) - (LastSlot - (SpanSlots - 1u) - StartOffsetT) % CycleSlots;
    // NextStart's answer when no record can start any more.
    static constexpr std::uint32_t NoStart = 0xFFFFFFFFu;
    static_assert(LastStart != NoStart, "the last start reads as no start");

    // The slot a moment lies in.
    static constexpr std::uint32_t SlotOf(TGpsTime oTime) {
        // floor((SecondUnits * s + floor(ms / Grain)) / SlotUnits), with s split
        // as q * SlotUnits + r so that nothing exceeds 32 bits.
        const std::uint32_t u32Whole = Detail::CDivideT<SlotUnits>::Quotient(oTime.u32Seconds);
        const std::uint32_t u32Rest = oTime.u32Seconds - u32Whole * SlotUnits;
        const std::uint32_t u32Units = u32Rest * SecondUnits + Detail::CDivideT<Grain>::Quotient(oTime.u16Millis);
        return u32Whole * SecondUnits + Detail::CDivideT<SlotUnits>::Quotient(u32Units);
    }

    // The moment a slot starts.
    static constexpr TGpsTime StartOf(std::uint32_t u32Slot) {
        const std::uint32_t u32Whole = Detail::CDivideT<SecondUnits>::Quotient(u32Slot);
        const std::uint32_t u32Units = (u32Slot - u32Whole * SecondUnits) * SlotUnits;
        const std::uint32_t u32Seconds = Detail::CDivideT<SecondUnits>::Quotient(u32Units);
        return {u32Whole * SlotUnits + u32Seconds,
                static_cast<std::uint16_t>((u32Units - u32Seconds * SecondUnits) * Grain)};
    }

    // The moment a transmission in the slot starts.
    static constexpr TGpsTime SendTimeOf(std::uint32_t u32Slot) {
        const TGpsTime oStart = StartOf(u32Slot);
        const std::uint32_t u32Millis = oStart.u16Millis + TxOffsetMillisT;
        const std::uint32_t u32Carry = Detail::CDivideT<1000u>::Quotient(u32Millis);
        return {oStart.u32Seconds + u32Carry, static_cast<std::uint16_t>(u32Millis - u32Carry * 1000u)};
    }

    // Whether a record may start in the slot, as the ground station sees it.
    static constexpr bool MayStart(std::uint32_t u32Slot) {
        return Detail::CDivideT<StartEveryT>::Remainder(u32Slot) == StartOffsetT;
    }

    // The slot frame u32Frame of a record starting in u32Start goes in.
    static constexpr std::uint32_t FrameSlot(std::uint32_t u32Start, std::uint32_t u32Frame) {
        return u32Start + u32Frame * IntervalSlotsT;
    }

    // Which frame of this schedule's records goes in the slot, NoFrame if none.
    static constexpr std::uint8_t FrameIn(std::uint32_t u32Slot) {
        const std::uint32_t u32Place = PlaceInCycle(u32Slot);
        const std::uint32_t u32Frame = Detail::CDivideT<IntervalSlotsT>::Quotient(u32Place);
        if (u32Frame * IntervalSlotsT != u32Place || u32Frame >= FramesT) {
            return NoFrame;
        }
        return static_cast<std::uint8_t>(u32Frame);
    }

    // The first slot a record starts in whose transmission begins at or
    // after the moment; NoStart once that would be past LastStart, where a
    // slot's number or send time would wrap to 1970.
    static constexpr std::uint32_t NextStart(TGpsTime oTime) {
        std::uint32_t u32Slot = SlotOf(oTime);
        if (u32Slot <= LastStart && SendTimeOf(u32Slot) < oTime) {
            ++u32Slot;
        }
        if (u32Slot > LastStart) {
            return NoStart;
        }
        const std::uint32_t u32Place = PlaceInCycle(u32Slot);
        const std::uint32_t u32Ahead = u32Place == 0 ? 0 : CycleSlots - u32Place;
        return u32Ahead <= LastStart - u32Slot ? u32Slot + u32Ahead : NoStart;
    }

private:
    // Slots since the latest cycle start at or before the slot.
    static constexpr std::uint32_t PlaceInCycle(std::uint32_t u32Slot) {
        // Adding a whole cycle keeps slots before the first start (the first
        // minutes of 1970) out of negative numbers.
        return Detail::CDivideT<CycleSlots>::Remainder(u32Slot + (CycleSlots - StartOffsetT));
    }
};

}  // namespace Protocol::Tolvek

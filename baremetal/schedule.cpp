// SPDX-License-Identifier: MIT
// A tracker's use of the schedule: from a GPS time, the next start of a
// record and when each of its frames goes out, for the example tracker's
// WSPR schedule (or, with TOLVEK_BAREMETAL_SCHEDULE defined, another one).
// With TOLVEK_BAREMETAL_UNSCHEDULED, the same input and output without the
// schedule: the baseline its flash is measured against.

#include <tolvek/Schedule.h>

#include "TrackerRecord.h"
#include "harness.h"

#ifndef TOLVEK_BAREMETAL_SCHEDULE
#define TOLVEK_BAREMETAL_SCHEDULE CTrackerRecordSchedule
#endif
using TScheduleT = Protocol::Tolvek::TOLVEK_BAREMETAL_SCHEDULE;
using Protocol::Tolvek::TGpsTime;

namespace {

void Plan(TGpsTime oNow, volatile char* pcOut) {
#ifdef TOLVEK_BAREMETAL_UNSCHEDULED
    for (std::uint32_t i = 0; i < TScheduleT::Frames; ++i) {
        pcOut[i] = static_cast<char>((oNow.u32Seconds + i) ^ oNow.u16Millis);
    }
    pcOut[8] = static_cast<char>(oNow.u32Seconds);
    pcOut[9] = static_cast<char>(oNow.u16Millis);
    return;
#endif
    const std::uint32_t u32Start = TScheduleT::NextStart(oNow);
    if (u32Start == TScheduleT::NoStart) {
        pcOut[0] = 0;
        return;
    }
    for (std::uint32_t i = 0; i < TScheduleT::Frames; ++i) {
        const TGpsTime oSend = TScheduleT::SendTimeOf(TScheduleT::FrameSlot(u32Start, i));
        pcOut[i] = static_cast<char>(oSend.u32Seconds ^ oSend.u16Millis);
    }
    const std::uint32_t u32Now = TScheduleT::SlotOf(oNow);
    pcOut[8] = static_cast<char>(TScheduleT::FrameIn(u32Now));
    pcOut[9] = TScheduleT::MayStart(u32Now) ? 1 : 0;
}

}  // namespace

void Run() {
    const TGpsTime oNow{static_cast<std::uint32_t>(g_au8Input[0] | g_au8Input[1] << 8 | g_au8Input[2] << 16 |
                                                   static_cast<std::uint32_t>(g_au8Input[3]) << 24),
                        static_cast<std::uint16_t>(g_au8Input[4] | g_au8Input[5] << 8)};
    Plan(oNow, g_aacOutput[0]);
}

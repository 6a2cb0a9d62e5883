// SPDX-License-Identifier: MIT
// A pico-balloon tracker: read the GPS and the sensors, pack a record, encode
// it into frames, and send each frame in the slot the schedule gives it.
// Everything the record and its timing need comes from the header generated
// from the schema, so the ground station reads exactly what is sent.

#include "tracker.h"

#include <tolvek/Tolvek.h>

#include <TrackerRecord.h>

#include "board.h"

namespace {

using namespace Protocol::Tolvek;

using CFactory = CPacketFactoryT<TEncoder<CTrackerRecordCodec::TLayout::CFormatType, MaxSubframes>>;
using CSchedule = CTrackerRecordSchedule;

// Metres of climb or fall between two records that count as moving.
constexpr std::int32_t MovingM = 100;
constexpr std::int32_t GroundM = 300;

TTrackerRecordPhase PhaseOf(std::int32_t i32Altitude, std::int32_t i32Previous) {
    if (i32Altitude - i32Previous > MovingM) {
        return TTrackerRecordPhase::Ascent;
    }
    if (i32Previous - i32Altitude > MovingM) {
        return TTrackerRecordPhase::Descent;
    }
    return i32Altitude < GroundM ? TTrackerRecordPhase::Ground : TTrackerRecordPhase::Float;
}

}  // namespace

void RunTracker() {
    CFactory oFactory;
    std::uint32_t u32Counter = 0;
    std::int32_t i32Previous = 0;
    Board::TFix oFix{};
    while (Board::ReadFix(oFix)) {
        const std::uint32_t u32Start = CSchedule::NextStart(oFix.oTime);
        if (u32Start == CSchedule::NoStart) {
            // 32-bit time ends before another record's last frame would be
            // sent: the tracker's clock cannot count on, so it stops.
            break;
        }
        const Board::TSensors oSensors = Board::ReadSensors();
        // Without a position the record still goes out, with the time's
        // counter and the sensors, and says so.
        const TTrackerRecord oRecord{oFix.i32LatitudeE4,
                                     oFix.i32LongitudeE4,
                                     oFix.i32AltitudeM,
                                     oSensors.i32TemperatureC,
                                     oSensors.i32VoltageMv,
                                     oFix.i32SpeedKmh,
                                     oFix.u8Satellites,
                                     oFix.bPosition,
                                     PhaseOf(oFix.i32AltitudeM, i32Previous),
                                     static_cast<std::int32_t>(u32Counter & 63u)};
        i32Previous = oFix.i32AltitudeM;

        // Pack never fails: a value beyond its range is sent at the range's
        // end, and the mask says which fields were.
        std::uint8_t au8Record[CTrackerRecordCodec::Bytes];
        const std::uint64_t u64Saturated = CTrackerRecordCodec::Pack(oRecord, au8Record);
        if (u64Saturated != 0) {
            Board::NoteSaturated(u64Saturated);
        }
        const unsigned uFrames = oFactory.EncodeRaw(au8Record, CTrackerRecordCodec::Bits);

        for (unsigned i = 0; i < uFrames; ++i) {
            Board::Transmit(oFactory.GetPacket(i), CSchedule::SendTimeOf(CSchedule::FrameSlot(u32Start, i)));
        }
        ++u32Counter;
    }
}

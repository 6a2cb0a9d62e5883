// SPDX-License-Identifier: MIT
// A tracker's use of a generated record: pack the example's sensor values,
// then encode the record into WSPR frames as wspr_encoder.cpp does.

#include <tolvek/Tolvek.h>

#include "TrackerRecord.h"
#include "harness.h"

using Protocol::Tolvek::CTrackerRecordCodec;
using Protocol::Tolvek::CWsprPacketFactory;
using Protocol::Tolvek::TTrackerRecord;
using Protocol::Tolvek::TTrackerRecordPhase;

extern "C" {
volatile std::uint32_t g_u32Saturated;
}

void Run() {
    // The sensor values, byte by byte from input the compiler cannot foresee,
    // as wspr_encoder.cpp copies its record.
    static_assert(sizeof(TTrackerRecord) <= sizeof(g_au8Input));
    TTrackerRecord oRecord{};
    auto* pu8Record = reinterpret_cast<unsigned char*>(&oRecord);
    for (unsigned i = 0; i < sizeof(oRecord); ++i) {
        pu8Record[i] = g_au8Input[i];
    }
    oRecord.gps_fix = (g_au8Input[0] & 1u) != 0;

    std::uint8_t au8Record[CTrackerRecordCodec::Bytes];
    g_u32Saturated = static_cast<std::uint32_t>(CTrackerRecordCodec::Pack(oRecord, au8Record));
    CWsprPacketFactory oFactory;
    const unsigned uFrames = oFactory.EncodeRaw(au8Record, CTrackerRecordCodec::Bits);
    for (unsigned r = 0; r < uFrames; ++r) {
        const char* pcFrame = oFactory.GetPacket(r);
        for (unsigned c = 0; c < 14; ++c) {
            g_aacOutput[r][c] = pcFrame[c];
        }
    }
}

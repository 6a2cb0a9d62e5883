// SPDX-License-Identifier: MIT
// A firmware project's record: the tracker example through tolvek_add_record,
// packed and encoded; prints the frames.

#include <TrackerRecord.h>

#include <cstdint>
#include <cstdio>

int main() {
    using namespace Protocol::Tolvek;
    const TTrackerRecord oRecord{523460, -12340, 12340, -41, 3650, 88, 9, true, TTrackerRecordPhase::Float, 17};
    std::uint8_t au8Record[CTrackerRecordCodec::Bytes];
    if (CTrackerRecordCodec::Pack(oRecord, au8Record) != 0) {
        return 1;
    }
    CWsprPacketFactory oFactory;
    const unsigned uFrames = oFactory.EncodeRaw(au8Record, CTrackerRecordCodec::Bits);
    for (unsigned i = 0; i < uFrames; ++i) {
        std::printf("%s\n", oFactory.GetPacket(i));
    }
    return uFrames == CTrackerRecordCodec::Frames ? 0 : 1;
}

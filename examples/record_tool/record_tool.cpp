// SPDX-License-Identifier: MIT
// The tracker example's generated codec driven from a test: each line of
// standard input is either
//   pack V0 V1 ... V9    (schema order; a bool as 0 or 1, an enum as its index)
// answered by "HEX MASK" (the record's bytes and the saturation mask), or
//   unpack HEX
// answered by the values in schema order, or "refused".

#include <TrackerRecord.h>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

using Protocol::Tolvek::CTrackerRecordCodec;
using Protocol::Tolvek::TTrackerRecord;
using Protocol::Tolvek::TTrackerRecordPhase;

namespace {

bool ParseHex(const std::string& oText, std::uint8_t (&au8Out)[CTrackerRecordCodec::Bytes]) {
    if (oText.size() != 2 * CTrackerRecordCodec::Bytes) {
        return false;
    }
    for (std::size_t i = 0; i < CTrackerRecordCodec::Bytes; ++i) {
        unsigned uByte = 0;
        if (std::sscanf(oText.c_str() + 2 * i, "%2x", &uByte) != 1) {
            return false;
        }
        au8Out[i] = static_cast<std::uint8_t>(uByte);
    }
    return true;
}

}  // namespace

int main() {
    std::string oLine;
    while (std::getline(std::cin, oLine)) {
        std::istringstream oIn(oLine);
        std::string oCommand;
        oIn >> oCommand;
        if (oCommand == "pack") {
            long long aiValues[10] = {};
            for (long long& iValue : aiValues) {
                if (!(oIn >> iValue)) {
                    std::cout << "bad input" << std::endl;
                    return 2;
                }
            }
            TTrackerRecord oRecord{};
            oRecord.latitude_e4 = static_cast<std::int32_t>(aiValues[0]);
            oRecord.longitude_e4 = static_cast<std::int32_t>(aiValues[1]);
            oRecord.altitude_m = static_cast<std::int32_t>(aiValues[2]);
            oRecord.temperature_c = static_cast<std::int32_t>(aiValues[3]);
            oRecord.voltage_mv = static_cast<std::int32_t>(aiValues[4]);
            oRecord.speed_kmh = static_cast<std::int32_t>(aiValues[5]);
            oRecord.satellites = static_cast<std::int32_t>(aiValues[6]);
            oRecord.gps_fix = aiValues[7] != 0;
            oRecord.phase = static_cast<TTrackerRecordPhase>(aiValues[8]);
            oRecord.counter = static_cast<std::int32_t>(aiValues[9]);
            std::uint8_t au8Record[CTrackerRecordCodec::Bytes];
            const std::uint64_t u64Mask = CTrackerRecordCodec::Pack(oRecord, au8Record);
            for (std::uint8_t u8Byte : au8Record) {
                std::printf("%02x", u8Byte);
            }
            std::printf(" %llu\n", static_cast<unsigned long long>(u64Mask));
        } else if (oCommand == "unpack") {
            std::string oHex;
            oIn >> oHex;
            std::uint8_t au8Record[CTrackerRecordCodec::Bytes];
            TTrackerRecord oRecord{};
            if (!ParseHex(oHex, au8Record) || !CTrackerRecordCodec::Unpack(au8Record, oRecord)) {
                std::printf("refused\n");
            } else {
                std::printf("%d %d %d %d %d %d %d %d %d %d\n", oRecord.latitude_e4, oRecord.longitude_e4,
                            oRecord.altitude_m, oRecord.temperature_c, oRecord.voltage_mv, oRecord.speed_kmh,
                            oRecord.satellites, oRecord.gps_fix ? 1 : 0, static_cast<int>(oRecord.phase),
                            oRecord.counter);
            }
        } else {
            std::cout << "bad input" << std::endl;
            return 2;
        }
        std::fflush(stdout);
    }
    return 0;
}

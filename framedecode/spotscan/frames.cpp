// SPDX-License-Identifier: MIT

#include "frames.h"

#include <tolvek/Tolvek.h>

#include <cmath>
#include <cstring>

namespace SpotScan {

bool WsprFrame(const char* pcLine, const SpotScanFields& oFields, char (&acFrame)[FrameLen + 1]) {
    if (oFields.callsign_length != 6 || oFields.locator_length != 4 || oFields.power_dbm == SPOTSCAN_NO_POWER) {
        return false;
    }
    char acCall[7] = {};
    char acGrid[5] = {};
    std::memcpy(acCall, pcLine + oFields.callsign, 6);
    std::memcpy(acGrid, pcLine + oFields.locator, 4);
    // The frame check decides: every character in its position's alphabet,
    // a power that is one of the levels, a value that fits the frame.
    return Protocol::Tolvek::MakeWsprFrame(acCall, acGrid, oFields.power_dbm, acFrame) ==
           Protocol::Tolvek::TWsprField::None;
}

std::int64_t SlotOf(std::int64_t iTime, double dSlotSeconds) {
    return static_cast<std::int64_t>(std::floor((static_cast<double>(iTime) + 0.5) / dSlotSeconds));
}

std::string ReceiverName(const char* pcName, std::size_t uLen) {
    std::size_t uStart = 0;
    while (uStart < uLen && pcName[uStart] == ' ') {
        ++uStart;
    }
    while (uLen > uStart && pcName[uLen - 1] == ' ') {
        --uLen;
    }
    std::string oName(pcName + uStart, uLen - uStart);
    for (char& c : oName) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return oName;
}

}  // namespace SpotScan

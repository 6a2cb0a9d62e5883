// SPDX-License-Identifier: MIT

#include "frames.h"

#include <tolvek/Tolvek.h>

#include <cmath>
#include <cstring>

namespace SpotScan {

namespace {

bool Between(char c, char cLow, char cHigh) { return c >= cLow && c <= cHigh; }

}  // namespace

bool WsprFrame(const char* pcLine, const SpotScanFields& oFields, char (&acFrame)[FrameLen + 1]) {
    if (oFields.callsign_length != 6 || oFields.locator_length != 4 || oFields.power_dbm == SPOTSCAN_NO_POWER) {
        return false;
    }
    const char* pcCall = pcLine + oFields.callsign;
    const char* pcGrid = pcLine + oFields.locator;
    if (!(pcCall[0] == '0' || pcCall[0] == '1' || pcCall[0] == 'Q') || !Between(pcCall[1], '0', '9') ||
        !Between(pcCall[2], '0', '9') || !Between(pcCall[3], 'A', 'Z') || !Between(pcCall[4], 'A', 'Z') ||
        !Between(pcCall[5], 'A', 'Z')) {
        return false;
    }
    if (!Between(pcGrid[0], 'A', 'R') || !Between(pcGrid[1], 'A', 'R') || !Between(pcGrid[2], '0', '9') ||
        !Between(pcGrid[3], '0', '9')) {
        return false;
    }
    char acCall[7] = {};
    char acGrid[5] = {};
    std::memcpy(acCall, pcCall, 6);
    std::memcpy(acGrid, pcGrid, 4);
    // MakeWsprFrame refuses a power that is not one of the levels, as the station does.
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

void CBatch::Add(std::int64_t iSlot, const char* pcFrame, std::string oName, std::string oGrid, std::int32_t i32Snr,
                 double dHz, std::int64_t iLine) {
    auto& roReceivers = oFrames_[TKey(iSlot, std::string(pcFrame, FrameLen))];
    const auto it = roReceivers.find(oName);
    // The best SNR wins; among equal ones the lowest frequency, so that the
    // result does not depend on the order of the spots.
    if (it == roReceivers.end()) {
        roReceivers.emplace(std::move(oName), TReception{i32Snr, dHz, iLine, std::move(oGrid)});
    } else if (i32Snr > it->second.i32Snr || (i32Snr == it->second.i32Snr && dHz < it->second.dHz)) {
        it->second = TReception{i32Snr, dHz, iLine, std::move(oGrid)};
    }
}

void CBatch::Take(TColumns& roColumns) {
    roColumns.oSlots.clear();
    roColumns.oCounts.clear();
    roColumns.oTexts.clear();
    roColumns.oSnrs.clear();
    roColumns.oFrequencies.clear();
    roColumns.oLines.clear();
    roColumns.oNames.clear();
    roColumns.oGrids.clear();
    for (const auto& roFrame : oFrames_) {
        roColumns.oSlots.push_back(roFrame.first.first);
        roColumns.oCounts.push_back(static_cast<std::uint32_t>(roFrame.second.size()));
        roColumns.oTexts += roFrame.first.second;
        for (const auto& roReceiver : roFrame.second) {
            roColumns.oSnrs.push_back(roReceiver.second.i32Snr);
            roColumns.oFrequencies.push_back(roReceiver.second.dHz);
            if (!roColumns.oLines.empty()) {
                roColumns.oNames += '\n';
                roColumns.oGrids += '\n';
            }
            roColumns.oLines.push_back(roReceiver.second.iLine);
            roColumns.oNames += roReceiver.first;
            roColumns.oGrids += roReceiver.second.oGrid;
        }
    }
    oFrames_.clear();
}

}  // namespace SpotScan

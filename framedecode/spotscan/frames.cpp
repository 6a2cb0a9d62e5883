// SPDX-License-Identifier: MIT

#include "frames.h"

#include <tolvek/Tolvek.h>

#include <cmath>
#include <cstring>

namespace SpotScan {

namespace {

bool Between(char c, char cLow, char cHigh) { return c >= cLow && c <= cHigh; }

template <class T>
void Put(std::vector<unsigned char>& roOut, T value) {
    unsigned char au8[sizeof(T)];
    std::memcpy(au8, &value, sizeof(T));  // the hosts are little endian, as the layout is
    roOut.insert(roOut.end(), au8, au8 + sizeof(T));
}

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

void CBatch::Add(std::int64_t iSlot, const char* pcFrame, std::string oName, std::int32_t i32Snr, double dHz,
                 std::int64_t iLine) {
    auto& roReceivers = oFrames_[TKey(iSlot, std::string(pcFrame, FrameLen))];
    const auto it = roReceivers.find(oName);
    // The best SNR wins; among equal ones the lowest frequency, so that the
    // result does not depend on the order of the spots.
    if (it == roReceivers.end()) {
        roReceivers.emplace(std::move(oName), TReception{i32Snr, dHz, iLine});
    } else if (i32Snr > it->second.i32Snr || (i32Snr == it->second.i32Snr && dHz < it->second.dHz)) {
        it->second = TReception{i32Snr, dHz, iLine};
    }
}

void CBatch::Take(std::vector<unsigned char>& roFrames, std::vector<unsigned char>& roReceptions,
                  std::string& roNames, std::size_t& ruFrames, std::size_t& ruReceptions) {
    roFrames.clear();
    roReceptions.clear();
    roNames.clear();
    ruFrames = oFrames_.size();
    ruReceptions = 0;
    for (const auto& roFrame : oFrames_) {
        Put(roFrames, roFrame.first.first);
        Put(roFrames, static_cast<std::uint32_t>(roFrame.second.size()));
        roFrames.insert(roFrames.end(), roFrame.first.second.begin(), roFrame.first.second.end());
        roFrames.push_back(0);
        for (const auto& roReceiver : roFrame.second) {
            Put(roReceptions, roReceiver.second.i32Snr);
            Put(roReceptions, roReceiver.second.dHz);
            Put(roReceptions, roReceiver.second.iLine);
            Put(roReceptions, static_cast<std::uint32_t>(roReceiver.first.size()));
            roNames += roReceiver.first;
            ++ruReceptions;
        }
    }
    oFrames_.clear();
}

}  // namespace SpotScan

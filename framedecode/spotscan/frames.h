// SPDX-License-Identifier: MIT
//
// Candidate frames as the station makes them from the spots of one batch:
// the frame check of a WSPR spot, and one frame per slot and text with the
// best report of each receiver.
#pragma once

#include "../spotscan.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace SpotScan {

constexpr std::size_t FrameLen = 13;

// The frame the fields of a WSPR spot make (13 characters and a NUL into
// acFrame), as the station's check decides it: a call sign of the sequence
// character, two digits and three letters, a four-character locator, a power
// that is one of WSPR's levels, and a value that fits the frame.
bool WsprFrame(const char* pcLine, const SpotScanFields& oFields, char (&acFrame)[FrameLen + 1]);

// The slot of a reported slot start, with the station's half second of slack.
std::int64_t SlotOf(std::int64_t iTime, double dSlotSeconds);

// A receiver's name as the station tells receivers apart: without the
// surrounding spaces, in capitals (the line is printable ASCII).
std::string ReceiverName(const char* pcName, std::size_t uLen);

// The candidate frames of one batch.
class CBatch {
public:
    void Add(std::int64_t iSlot, const char* pcFrame, std::string oName, std::string oGrid, std::int32_t i32Snr,
             double dHz, std::int64_t iLine);

    bool Empty() const { return oFrames_.empty(); }

    // The frames and their receptions in columns, as SpotScanEvent
    // describes them; empties the batch.
    struct TColumns {
        std::vector<std::int64_t> oSlots;
        std::vector<std::uint32_t> oCounts;
        std::string oTexts;
        std::vector<std::int32_t> oSnrs;
        std::vector<double> oFrequencies;
        std::vector<std::int64_t> oLines;
        std::string oNames;
        std::string oGrids;
    };
    void Take(TColumns& roColumns);

private:
    struct TReception {
        std::int32_t i32Snr;
        double dHz;
        std::int64_t iLine;
        std::string oGrid;
    };
    using TKey = std::pair<std::int64_t, std::string>;  // slot, frame text
    std::map<TKey, std::map<std::string, TReception>> oFrames_;
};

}  // namespace SpotScan

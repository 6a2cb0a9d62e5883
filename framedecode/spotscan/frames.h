// SPDX-License-Identifier: MIT
//
// A kept spot of a wsprnet archive as a reception of a frame: its WSPR
// frame, its slot, and its receiver's name as receivers are told apart.
#pragma once

#include "../spotscan.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace SpotScan {

constexpr std::size_t FrameLen = 13;

// The frame the fields of a WSPR spot make (13 characters and a NUL into
// acFrame): a call sign of 6 characters and a locator of 4 that, with the
// power, pass the WSPR frame check.
bool WsprFrame(const char* pcLine, const SpotScanFields& oFields, char (&acFrame)[FrameLen + 1]);

// The slot of a reported slot start: a half second of slack, as sources
// write slot starts up to a half second early.
std::int64_t SlotOf(std::int64_t iTime, double dSlotSeconds);

// A receiver's name as receivers are told apart: without the surrounding
// spaces, in capitals (the line is printable ASCII).
std::string ReceiverName(const char* pcName, std::size_t uLen);

}  // namespace SpotScan

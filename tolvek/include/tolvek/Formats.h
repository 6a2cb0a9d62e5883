// SPDX-License-Identifier: MIT
#pragma once

// The three formats, their packet factories and frame checks.

#include <cstdint>

#include "tolvek/Config.h"
#include "tolvek/Encoder.h"
#include "tolvek/Format.h"
#include "tolvek/FrameCheck.h"
#include "tolvek/PacketFactory.h"
#include "tolvek/detail/PatternFormats.h"

namespace Protocol::Tolvek {

using CWsprFormat = CFormat<8, TPatternFormats::WsprFormatElements, WsprFormatString>;
using CFt4Format = CFormat<8, TPatternFormats::DefaultFormatElements, Ft4FromatString>;
using CJt9Format = CFormat<3, TPatternFormats::Jt9FormatElements, Jt9FormatString>;

using CWsprPacketFactory = CPacketFactoryT<TEncoder<CWsprFormat, MaxSubframes>>;
using CFt4PacketFactory = CPacketFactoryT<TEncoder<CFt4Format, MaxSubframes>>;
using CJt9PacketFactory = CPacketFactoryT<TEncoder<CJt9Format, MaxSubframes>>;

using CWsprFrameCheck = CFrameCheckT<CWsprFormat, MaxSubframes>;
using CFt4FrameCheck = CFrameCheckT<CFt4Format, MaxSubframes>;
using CJt9FrameCheck = CFrameCheckT<CJt9Format, MaxSubframes>;

// The values the frame format is defined by; frames made by other builds
// decode here only while these hold.
static_assert(CWsprFormat::GetSeqNrIdx() == 0);
static_assert(CWsprFormat::GetMaxPermutations() == 1081978560000u);
static_assert(CWsprFormat::GetBitSizeFloor() == 39);
static_assert(CFt4Format::GetSeqNrIdx() == 5);
static_assert(CFt4Format::GetMaxPermutations() == 8031810176u);
static_assert(CFt4Format::GetBitSizeFloor() == 32);
static_assert(CJt9Format::GetSeqNrIdx() == -1);
static_assert(CJt9Format::GetMaxPermutations() == 0x9979E458016CA000u);
static_assert(CJt9Format::GetBitSizeFloor() == 63);
// JT9's weight of position 0 wraps; every 63-bit value stays below it.
static_assert(CJt9Format::GetPermutationsRightSide(1) == 11682725412930129920u);
static_assert((std::uint64_t{1} << 63) <= CJt9Format::GetPermutationsRightSide(1));

}  // namespace Protocol::Tolvek

// SPDX-License-Identifier: MIT
//
// A frame check's verdict as the C interface reports it; shared by the
// entry points of both headers so that they answer alike.
#pragma once

#include <tolvek/Tolvek.h>

#include <cstdint>

#include "framedecode.h"

namespace FrameDecode {

// The frame's sequence number (0 for a format without one), or the negated
// fault with its position stored, if asked for.
template <class CCheck>
int CheckCode(const char* pcFrame, std::uint8_t* pu8Position) {
    using Protocol::Tolvek::TFrameFault;
    if (pcFrame == nullptr) {
        return FRAMEDECODE_BAD_ARGUMENT;
    }
    const Protocol::Tolvek::TFrameVerdict oVerdict = CCheck::Check(pcFrame);
    if (oVerdict.eFault != TFrameFault::None) {
        if (pu8Position != nullptr) {
            *pu8Position = oVerdict.u8Pos;
        }
        return -static_cast<int>(oVerdict.eFault);
    }
    const int iSeqNr = CCheck::GetSeqNr(pcFrame);
    return iSeqNr < 0 ? 0 : iSeqNr;
}

}  // namespace FrameDecode

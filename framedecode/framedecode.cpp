// SPDX-License-Identifier: MIT
//
// Each call builds its own factory on the stack: no state is shared, so calls
// may come from many threads at once.

#include "framedecode.h"

#include <tolvek/Tolvek.h>

#include "check_code.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

using Protocol::Tolvek::CFt4PacketFactory;
using Protocol::Tolvek::CWsprPacketFactory;
using Protocol::Tolvek::TFrameFault;
using Protocol::Tolvek::TWsprField;
using Protocol::Tolvek::TWsprMessage;

// The C codes are the negated faults.
static_assert(-static_cast<int>(TFrameFault::WrongLength) == FRAMEDECODE_WRONG_LENGTH &&
              -static_cast<int>(TFrameFault::WrongLiteral) == FRAMEDECODE_WRONG_LITERAL &&
              -static_cast<int>(TFrameFault::BadSequence) == FRAMEDECODE_BAD_SEQUENCE &&
              -static_cast<int>(TFrameFault::OutsideAlphabet) == FRAMEDECODE_OUTSIDE_ALPHABET &&
              -static_cast<int>(TFrameFault::ValueTooLarge) == FRAMEDECODE_VALUE_TOO_LARGE);
static_assert(static_cast<int>(TWsprField::Callsign) == FRAMEDECODE_FIELD_CALLSIGN &&
              static_cast<int>(TWsprField::Locator) == FRAMEDECODE_FIELD_LOCATOR &&
              static_cast<int>(TWsprField::Power) == FRAMEDECODE_FIELD_POWER);

}  // namespace

extern "C" void DecodeSuperframe(const char* const* frames, uint8_t count, uint8_t* out,
                                 uint16_t outLen) {
    constexpr std::uint32_t u32Bits = CFt4PacketFactory::CFormatType::GetBitSizeFloor();
    if (frames == nullptr || out == nullptr || count == 0 ||
        count > CFt4PacketFactory::MaxSubframes ||
        std::uint32_t{outLen} * 8u < u32Bits * count) {
        return;
    }
    for (unsigned i = 0; i < count; ++i) {
        if (frames[i] == nullptr) {
            return;
        }
    }
    CFt4PacketFactory oFactory;
    for (unsigned i = 0; i < count; ++i) {
        oFactory.SetPacket(i, frames[i]);
    }
    oFactory.DecodeFrames(count, out, outLen);
}

extern "C" void DecodeWsprFrame(const char* frame, uint8_t* out) {
    if (frame == nullptr || out == nullptr) {
        return;
    }
    CWsprPacketFactory oFactory;
    oFactory.SetPacket(0, frame);
    // One frame of 39 bits always fits: the caller's buffer holds 5 bytes.
    oFactory.DecodeFrames(1, out, 256);
}

extern "C" int CheckFt4Frame(const char* frame, uint8_t* position) {
    return FrameDecode::CheckCode<Protocol::Tolvek::CFt4FrameCheck>(frame, position);
}

extern "C" int CheckWsprFrame(const char* frame, uint8_t* position) {
    return FrameDecode::CheckCode<Protocol::Tolvek::CWsprFrameCheck>(frame, position);
}

extern "C" int WsprFieldsToFrame(const char* callsign, const char* locator, int32_t powerDbm,
                                 char* frame) {
    if (callsign == nullptr || locator == nullptr || frame == nullptr) {
        return FRAMEDECODE_BAD_ARGUMENT;
    }
    char acFrame[14];
    const TWsprField eField = Protocol::Tolvek::MakeWsprFrame(callsign, locator, powerDbm, acFrame);
    if (eField == TWsprField::None) {
        std::memcpy(frame, acFrame, sizeof(acFrame));
    }
    return static_cast<int>(eField);
}

extern "C" int WsprFrameToFields(const char* frame, char* callsign, char* locator, uint8_t* powerDbm,
                                 uint8_t* position) {
    if (callsign == nullptr || locator == nullptr || powerDbm == nullptr) {
        return FRAMEDECODE_BAD_ARGUMENT;
    }
    const int iCheck = FrameDecode::CheckCode<Protocol::Tolvek::CWsprFrameCheck>(frame, position);
    if (iCheck < 0) {
        return iCheck;
    }
    TWsprMessage oMessage{};
    Protocol::Tolvek::GetWsprMessage(frame, oMessage);
    std::memcpy(callsign, oMessage.acCallsign, sizeof(oMessage.acCallsign));
    std::memcpy(locator, oMessage.acLocator, sizeof(oMessage.acLocator));
    *powerDbm = oMessage.u8PowerDbm;
    return 0;
}

extern "C" const char* FrameFaultText(int code) {
    if (code >= 0) {
        return Protocol::Tolvek::GetFrameFaultText(TFrameFault::None);
    }
    if (code == FRAMEDECODE_BAD_ARGUMENT) {
        return "a null pointer";
    }
    if (code < FRAMEDECODE_VALUE_TOO_LARGE) {
        return "unknown fault";
    }
    return Protocol::Tolvek::GetFrameFaultText(static_cast<TFrameFault>(-code));
}

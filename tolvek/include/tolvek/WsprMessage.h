// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>

#include "tolvek/Formats.h"

namespace Protocol::Tolvek {

// A WSPR frame read as the message that radio software sends: a 6-character
// call sign, a 4-character locator and a power level.
struct TWsprMessage {
    char acCallsign[7];  // NUL-terminated
    char acLocator[5];   // NUL-terminated
    std::uint8_t u8PowerDbm;
};

// The 19 power levels WSPR allows, in dBm; the power letter at index k of the
// power alphabet stands for the k-th.
inline constexpr std::uint8_t WsprPowerLevels[19] = {0,  3,  7,  10, 13, 17, 20, 23, 27, 30,
                                                     33, 37, 40, 43, 47, 50, 53, 57, 60};

// Which field of a message keeps it from being a frame.
enum class TWsprField : std::uint8_t { None, Callsign, Locator, Power };

// The index of a power among the 19 levels, or -1 if it is none of them.
constexpr int GetWsprPowerIdx(int iDbm) {
    for (std::size_t k = 0; k < sizeof(WsprPowerLevels); ++k) {
        if (WsprPowerLevels[k] == iDbm) {
            return static_cast<int>(k);
        }
    }
    return -1;
}

namespace Detail {

constexpr unsigned WsprCallsignPos = 0;
constexpr unsigned WsprCallsignLen = 6;
constexpr unsigned WsprLocatorPos = 7;
constexpr unsigned WsprLocatorLen = 4;
constexpr unsigned WsprPowerPos = 12;

static_assert(sizeof(WsprPowerLevels) == CWsprFormat::GetBase(WsprPowerPos),
              "one power level per power letter");
static_assert(CWsprFormat::GetPatternCharacter(WsprCallsignPos + WsprCallsignLen) == ' ' &&
              CWsprFormat::GetPatternCharacter(WsprLocatorPos + WsprLocatorLen) == ' ');

constexpr const char* WsprPowerAlphabet = CWsprFormat::GetFormatElement(WsprPowerPos)->pcAlphabet;

constexpr TWsprField GetWsprField(std::size_t uPos) {
    if (uPos < WsprCallsignPos + WsprCallsignLen) {
        return TWsprField::Callsign;
    }
    return uPos < WsprLocatorPos + WsprLocatorLen ? TWsprField::Locator : TWsprField::Power;
}

// Copies exactly uLen characters of a NUL-terminated field; false if it is
// shorter or longer. Reads at most uLen + 1 characters.
constexpr bool CopyField(char* pcTo, const char* pcField, std::size_t uLen) {
    for (std::size_t i = 0; i < uLen; ++i) {
        if (pcField[i] == '\0') {
            return false;
        }
    }
    if (pcField[uLen] != '\0') {
        return false;
    }
    for (std::size_t i = 0; i < uLen; ++i) {
        pcTo[i] = pcField[i];
    }
    return true;
}

}  // namespace Detail

// The message of a WSPR frame. Returns false, leaving oMessage as it was, when
// pcFrame is not a frame the encoder could have made.
constexpr bool GetWsprMessage(const char* pcFrame, TWsprMessage& oMessage) {
    if (CWsprFrameCheck::Check(pcFrame).eFault != TFrameFault::None) {
        return false;
    }
    for (std::size_t i = 0; i < Detail::WsprCallsignLen; ++i) {
        oMessage.acCallsign[i] = pcFrame[Detail::WsprCallsignPos + i];
    }
    oMessage.acCallsign[Detail::WsprCallsignLen] = '\0';
    for (std::size_t i = 0; i < Detail::WsprLocatorLen; ++i) {
        oMessage.acLocator[i] = pcFrame[Detail::WsprLocatorPos + i];
    }
    oMessage.acLocator[Detail::WsprLocatorLen] = '\0';
    const auto u32PowerIdx = CWsprFormat::CustomBaseToDec(Detail::WsprPowerPos, pcFrame[Detail::WsprPowerPos]);
    oMessage.u8PowerDbm = WsprPowerLevels[u32PowerIdx];
    return true;
}

// Builds the frame of a message into acFrame (13 characters and a NUL).
// Returns TWsprField::None on success; otherwise the field at fault, with
// acFrame untouched: a call sign or locator of the wrong length or with a
// character the frame cannot hold, a power that is not one of the 19 levels
// (never rounded to the nearest), or fields whose value needs more than the
// frame's 39 bits. Reads at most 7 characters of the call sign and 5 of the
// locator.
constexpr TWsprField MakeWsprFrame(const char* pcCallsign, const char* pcLocator, int iPowerDbm,
                                   char (&acFrame)[CWsprFormat::PatternLen + 1]) {
    char acText[CWsprFormat::PatternLen + 1] = {};
    for (std::size_t j = 0; j < CWsprFormat::PatternLen; ++j) {
        acText[j] = CWsprFormat::GetPatternCharacter(static_cast<unsigned>(j));
    }
    if (!Detail::CopyField(acText + Detail::WsprCallsignPos, pcCallsign, Detail::WsprCallsignLen)) {
        return TWsprField::Callsign;
    }
    if (!Detail::CopyField(acText + Detail::WsprLocatorPos, pcLocator, Detail::WsprLocatorLen)) {
        return TWsprField::Locator;
    }
    const int iPowerIdx = GetWsprPowerIdx(iPowerDbm);
    if (iPowerIdx < 0) {
        return TWsprField::Power;
    }
    acText[Detail::WsprPowerPos] = Detail::WsprPowerAlphabet[iPowerIdx];
    const TFrameVerdict oVerdict = CWsprFrameCheck::Check(acText);
    if (oVerdict.eFault != TFrameFault::None) {
        return Detail::GetWsprField(oVerdict.u8Pos);
    }
    for (std::size_t j = 0; j <= CWsprFormat::PatternLen; ++j) {
        acFrame[j] = acText[j];
    }
    return TWsprField::None;
}

constexpr TWsprField MakeWsprFrame(const TWsprMessage& oMessage, char (&acFrame)[CWsprFormat::PatternLen + 1]) {
    return MakeWsprFrame(oMessage.acCallsign, oMessage.acLocator, oMessage.u8PowerDbm, acFrame);
}

}  // namespace Protocol::Tolvek

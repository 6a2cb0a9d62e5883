// SPDX-License-Identifier: MIT
//
// Drives every decoding entry point with whatever a sender could put on the
// air and whatever a careless host could pass: any count, capacity, null
// pointer, and frame strings with or without their NUL. Each text lives in an
// allocation exactly as large as its function may read (13 bytes for a
// decoder, 14 for a check, 7 and 5 for the fields), so the sanitizers see one
// byte too far. Every answer is compared with a straightforward reference
// written here from the frame patterns alone: decoded bytes with a digit by
// digit reading, and a check's verdict with "re-encoding the decoded value
// gives the same text".
//
// Input: byte 0 picks the function (bits 0-2) and null pointers or fills
// (bits 3-6); then, for the superframe, the count, the capacity (2 bytes,
// little endian) and a mask of null entries; then frames and fields, each a
// length byte and its text.

#include "framedecode.h"

#include <tolvek/Tolvek.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Protocol::Tolvek::CFt4PacketFactory;
using Protocol::Tolvek::CWsprPacketFactory;

// A text from the input and its copy in memory of its own.
struct TText {
    std::string oBytes;              // as the input gave it, NULs and all
    std::unique_ptr<char[]> pcData;  // what the function is handed
};

class CInput {
public:
    CInput(const std::uint8_t* pu8Data, std::size_t uSize) : pu8Data_(pu8Data), uSize_(uSize) {}

    std::uint8_t Byte() { return uPos_ < uSize_ ? pu8Data_[uPos_++] : 0; }

    // A text for a function that reads at most uMaxRead bytes of it: a
    // shorter text with its NUL, a longer one cut to uMaxRead bytes and
    // unterminated.
    TText Text(std::size_t uMaxRead) {
        TText oText;
        const std::size_t uLen = Byte() % 32u;
        for (std::size_t i = 0; i < uLen; ++i) {
            oText.oBytes.push_back(static_cast<char>(Byte()));
        }
        const std::size_t uAlloc = uLen < uMaxRead ? uLen + 1 : uMaxRead;
        oText.pcData = std::make_unique<char[]>(uAlloc);
        std::memcpy(oText.pcData.get(), oText.oBytes.data(), uAlloc < uLen ? uAlloc : uLen);
        if (uLen < uMaxRead) {
            oText.pcData[uLen] = '\0';
        }
        return oText;
    }

private:
    const std::uint8_t* pu8Data_;
    std::size_t uSize_;
    std::size_t uPos_ = 0;
};

constexpr std::uint8_t Marker = 0xEE;

void Check(bool bHolds) {
    if (!bHolds) {
        std::abort();
    }
}

// ---- The reference, from the patterns "CQ 4NSxxxxxxx" and "SUUxxx llUU P".

// What a C function sees of a text: up to its NUL, at most uMax characters.
std::string Seen(const std::string& oBytes, std::size_t uMax) {
    const std::string oCut = oBytes.substr(0, oBytes.find('\0'));
    return oCut.substr(0, uMax);
}

// The digit of c in an alphabet of consecutive characters, 0 outside it.
std::uint64_t Digit(char c, char cFirst, unsigned uBase) {
    const int iDigit = c - cFirst;
    return iDigit >= 0 && iDigit < static_cast<int>(uBase) ? static_cast<std::uint64_t>(iDigit) : 0;
}

// The value a frame's digits spell, left to right; missing characters are NULs.
std::uint64_t ReferenceFt4Value(const std::string& oFrame) {
    const std::string oRow = oFrame + std::string(13, '\0');
    std::uint64_t u64Value = 0;
    for (std::size_t j = 6; j < 13; ++j) {
        u64Value = u64Value * 26 + Digit(oRow[j], 'A', 26);
    }
    return u64Value & 0xFFFFFFFFu;
}

std::uint64_t ReferenceWsprValue(const std::string& oFrame) {
    const std::string oRow = oFrame + std::string(13, '\0');
    struct TPos {
        std::size_t uIdx;
        char cFirst;
        unsigned uBase;
    };
    static constexpr TPos aoDigits[] = {{1, '0', 10},  {2, '0', 10},  {3, 'A', 26}, {4, 'A', 26},
                                        {5, 'A', 26},  {7, 'A', 18},  {8, 'A', 18}, {9, '0', 10},
                                        {10, '0', 10}, {12, 'A', 19}};
    std::uint64_t u64Value = 0;
    for (const TPos& oPos : aoDigits) {
        u64Value = u64Value * oPos.uBase + Digit(oRow[oPos.uIdx], oPos.cFirst, oPos.uBase);
    }
    return u64Value & ((std::uint64_t{1} << 39) - 1);
}

// The frame number (0 ... 7) whose encoding of the decoded value is the
// text, or -1 if none is: exactly the texts a check must accept.
template <class CFactory>
int ReEncodedAs(const std::string& oText, std::uint64_t u64Value) {
    constexpr std::uint32_t u32Bits = CFactory::CFormatType::GetBitSizeFloor();
    constexpr unsigned uFrames = CFactory::MaxSubframes;
    // The same value in every frame, stream bit n at bit n % 8 of byte n / 8.
    std::uint8_t au8Raw[(u32Bits * uFrames + 7) / 8] = {};
    for (unsigned i = 0; i < uFrames; ++i) {
        for (std::uint32_t b = 0; b < u32Bits; ++b) {
            if ((u64Value >> b) & 1u) {
                const std::uint32_t n = i * u32Bits + b;
                au8Raw[n / 8] = static_cast<std::uint8_t>(au8Raw[n / 8] | 1u << (n % 8));
            }
        }
    }
    CFactory oFactory;
    Check(oFactory.EncodeRaw(au8Raw, u32Bits * uFrames) == uFrames);
    for (unsigned i = 0; i < uFrames; ++i) {
        if (oText == oFactory.GetPacket(i)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The check's expected answer for a text as the check sees it (at most 14
// characters): a sequence number, or -1 for "not a frame".
int ReferenceFt4Check(const std::string& oSeen) {
    return oSeen.size() == 13 ? ReEncodedAs<CFt4PacketFactory>(oSeen, ReferenceFt4Value(oSeen)) : -1;
}

int ReferenceWsprCheck(const std::string& oSeen) {
    // Frames 3 ... 7 repeat the sequence characters of 0 ... 2.
    const int iFrame = oSeen.size() == 13 ? ReEncodedAs<CWsprPacketFactory>(oSeen, ReferenceWsprValue(oSeen)) : -1;
    return iFrame < 0 ? -1 : iFrame % 3;
}

void WriteLittleEndian(std::uint8_t* pu8Out, std::uint64_t u64Value, unsigned uBytes) {
    for (unsigned i = 0; i < uBytes; ++i) {
        pu8Out[i] = static_cast<std::uint8_t>(u64Value >> (8 * i));
    }
}

// A check's answer agrees with the reference: the same verdict, and for a
// refusal a code and a position that fit it.
void CheckVerdict(int iResult, std::uint8_t u8Pos, int iExpected, const std::string& oSeen) {
    if (iExpected >= 0) {
        Check(iResult == iExpected);
        return;
    }
    Check(iResult >= FRAMEDECODE_BAD_ARGUMENT && iResult < 0 && iResult != FRAMEDECODE_BAD_ARGUMENT);
    Check((iResult == FRAMEDECODE_WRONG_LENGTH) == (oSeen.size() != 13));
    if (iResult == FRAMEDECODE_WRONG_LENGTH) {
        Check(u8Pos == (oSeen.size() < 13 ? oSeen.size() : 13));
    } else {
        Check(u8Pos < 13);
    }
}

// ---- The entry points.

void FuzzSuperframe(CInput& oInput, std::uint8_t u8Flags) {
    const std::uint8_t u8Count = oInput.Byte();
    const auto u16OutLen = static_cast<std::uint16_t>(oInput.Byte() | oInput.Byte() << 8);
    const std::uint8_t u8NullMask = oInput.Byte();

    std::vector<TText> oFrames;
    auto ppcFrames = std::make_unique<const char*[]>(u8Count == 0 ? 1 : u8Count);
    bool bAnyNull = false;
    for (unsigned i = 0; i < u8Count; ++i) {
        oFrames.push_back(oInput.Text(13));
        const bool bNull = i < 8 && ((u8NullMask >> i) & 1u) != 0;
        ppcFrames[i] = bNull ? nullptr : oFrames.back().pcData.get();
        bAnyNull = bAnyNull || bNull;
    }
    const bool bNullFrames = (u8Flags & 8u) != 0;
    const bool bNullOut = (u8Flags & 16u) != 0;

    std::vector<std::uint8_t> oOut(u16OutLen, Marker);
    std::uint8_t* pu8Out = bNullOut || oOut.empty() ? nullptr : oOut.data();
    DecodeSuperframe(bNullFrames ? nullptr : ppcFrames.get(), u8Count, pu8Out, u16OutLen);

    const bool bRefused = bNullFrames || pu8Out == nullptr || u8Count == 0 || u8Count > 8 ||
                          u16OutLen < 4u * u8Count || bAnyNull;
    const std::size_t uWritten = bRefused ? 0 : 4u * u8Count;
    for (std::size_t i = 0; i < uWritten; i += 4) {
        std::uint8_t au8Expected[4];
        WriteLittleEndian(au8Expected, ReferenceFt4Value(Seen(oFrames[i / 4].oBytes, 13)), 4);
        Check(std::memcmp(&oOut[i], au8Expected, 4) == 0);
    }
    for (std::size_t i = uWritten; i < oOut.size(); ++i) {
        Check(oOut[i] == Marker);
    }
}

void FuzzWsprFrame(CInput& oInput, std::uint8_t u8Flags) {
    const TText oFrame = oInput.Text(13);
    const bool bNullFrame = (u8Flags & 8u) != 0;
    const bool bNullOut = (u8Flags & 16u) != 0;
    const std::uint8_t u8Fill = (u8Flags & 32u) != 0 ? 0xFF : 0x00;
    auto pu8Out = std::make_unique<std::uint8_t[]>(5);
    std::memset(pu8Out.get(), u8Fill, 5);
    DecodeWsprFrame(bNullFrame ? nullptr : oFrame.pcData.get(), bNullOut ? nullptr : pu8Out.get());
    std::uint8_t au8Expected[5];
    std::memset(au8Expected, u8Fill, 5);
    if (!bNullFrame && !bNullOut) {
        WriteLittleEndian(au8Expected, ReferenceWsprValue(Seen(oFrame.oBytes, 13)), 5);
        au8Expected[4] = static_cast<std::uint8_t>((au8Expected[4] & 0x7Fu) | (u8Fill & 0x80u));
    }
    Check(std::memcmp(pu8Out.get(), au8Expected, 5) == 0);
}

void FuzzChecks(CInput& oInput, std::uint8_t u8Flags) {
    const TText oText = oInput.Text(14);
    const bool bNull = (u8Flags & 8u) != 0;
    const bool bNoPosition = (u8Flags & 16u) != 0;
    std::uint8_t u8Ft4Pos = Marker;
    std::uint8_t u8WsprPos = Marker;
    const char* pcText = bNull ? nullptr : oText.pcData.get();
    const int iFt4 = CheckFt4Frame(pcText, bNoPosition ? nullptr : &u8Ft4Pos);
    const int iWspr = CheckWsprFrame(pcText, &u8WsprPos);
    if (bNull) {
        Check(iFt4 == FRAMEDECODE_BAD_ARGUMENT && iWspr == FRAMEDECODE_BAD_ARGUMENT);
        Check(u8Ft4Pos == Marker && u8WsprPos == Marker);
        return;
    }
    const std::string oSeen = Seen(oText.oBytes, 14);
    const int iFt4Expected = ReferenceFt4Check(oSeen);
    if (bNoPosition) {
        Check(iFt4Expected >= 0 ? iFt4 == iFt4Expected : iFt4 < 0 && iFt4 != FRAMEDECODE_BAD_ARGUMENT);
        Check(u8Ft4Pos == Marker);
    } else {
        CheckVerdict(iFt4, u8Ft4Pos, iFt4Expected, oSeen);
    }
    CheckVerdict(iWspr, u8WsprPos, ReferenceWsprCheck(oSeen), oSeen);
    Check(FrameFaultText(iFt4) != nullptr && FrameFaultText(iWspr) != nullptr);
    // A passing frame sets no position.
    Check(iFt4 < 0 || u8Ft4Pos == Marker);
    Check(iWspr < 0 || u8WsprPos == Marker);
}

void FuzzWsprFields(CInput& oInput, std::uint8_t u8Flags) {
    const TText oCallsign = oInput.Text(7);
    const TText oLocator = oInput.Text(5);
    const auto i32Power = static_cast<std::int32_t>(static_cast<std::uint32_t>(oInput.Byte()) |
                                                    static_cast<std::uint32_t>(oInput.Byte()) << 8 |
                                                    static_cast<std::uint32_t>(oInput.Byte()) << 16 |
                                                    static_cast<std::uint32_t>(oInput.Byte()) << 24);
    auto pcFrame = std::make_unique<char[]>(14);
    std::memset(pcFrame.get(), '#', 14);
    const bool bNull = (u8Flags & 56u) != 0;
    const int iMade = WsprFieldsToFrame((u8Flags & 8u) != 0 ? nullptr : oCallsign.pcData.get(),
                                        (u8Flags & 16u) != 0 ? nullptr : oLocator.pcData.get(), i32Power,
                                        (u8Flags & 32u) != 0 ? nullptr : pcFrame.get());
    if (bNull) {
        Check(iMade == FRAMEDECODE_BAD_ARGUMENT);
    } else {
        // The frame the fields spell, and whether it is one.
        const std::string oCall = Seen(oCallsign.oBytes, 7);
        const std::string oGrid = Seen(oLocator.oBytes, 5);
        static constexpr int aiLevels[] = {0, 3, 7, 10, 13, 17, 20, 23, 27, 30, 33, 37, 40, 43, 47, 50, 53, 57, 60};
        int iLevel = -1;
        for (int k = 0; k < 19; ++k) {
            iLevel = aiLevels[k] == i32Power ? k : iLevel;
        }
        if (oCall.size() != 6) {
            Check(iMade == FRAMEDECODE_FIELD_CALLSIGN);
        } else if (oGrid.size() != 4) {
            Check(iMade == FRAMEDECODE_FIELD_LOCATOR);
        } else if (iLevel < 0) {
            Check(iMade == FRAMEDECODE_FIELD_POWER);
        } else {
            const std::string oExpected = oCall + " " + oGrid + " " + static_cast<char>('A' + iLevel);
            const bool bFrame = ReferenceWsprCheck(oExpected) >= 0;
            Check((iMade == FRAMEDECODE_FIELDS_OK) == bFrame);
            if (bFrame) {
                Check(std::memcmp(pcFrame.get(), oExpected.c_str(), 14) == 0);
            }
        }
    }
    if (iMade != FRAMEDECODE_FIELDS_OK) {
        for (std::size_t i = 0; i < 14; ++i) {
            Check(pcFrame[i] == '#');
        }
    }
}

void FuzzWsprMessage(CInput& oInput, std::uint8_t u8Flags) {
    const TText oText = oInput.Text(14);
    auto pcCallsign = std::make_unique<char[]>(7);
    auto pcLocator = std::make_unique<char[]>(5);
    std::memset(pcCallsign.get(), '#', 7);
    std::memset(pcLocator.get(), '#', 5);
    std::uint8_t u8Power = Marker;
    std::uint8_t u8Pos = Marker;
    const bool bNullFrame = (u8Flags & 8u) != 0;
    const bool bNullPower = (u8Flags & 16u) != 0;
    const int iResult = WsprFrameToFields(bNullFrame ? nullptr : oText.pcData.get(), pcCallsign.get(),
                                          pcLocator.get(), bNullPower ? nullptr : &u8Power, &u8Pos);
    if (bNullFrame || bNullPower) {
        Check(iResult == FRAMEDECODE_BAD_ARGUMENT);
    } else {
        const std::string oSeen = Seen(oText.oBytes, 14);
        const int iExpected = ReferenceWsprCheck(oSeen);
        CheckVerdict(iResult, u8Pos, iExpected >= 0 ? 0 : -1, oSeen);
        if (iExpected >= 0) {
            static constexpr std::uint8_t au8Levels[] = {0,  3,  7,  10, 13, 17, 20, 23, 27, 30,
                                                         33, 37, 40, 43, 47, 50, 53, 57, 60};
            Check(std::memcmp(pcCallsign.get(), oSeen.c_str(), 6) == 0 && pcCallsign[6] == '\0');
            Check(std::memcmp(pcLocator.get(), oSeen.c_str() + 7, 4) == 0 && pcLocator[4] == '\0');
            Check(u8Power == au8Levels[oSeen[12] - 'A']);
            return;
        }
    }
    Check(pcCallsign[0] == '#' && pcLocator[0] == '#' && u8Power == Marker);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pu8Data, std::size_t uSize) {
    CInput oInput(pu8Data, uSize);
    const std::uint8_t u8Flags = oInput.Byte();
    switch (u8Flags % 8u) {
        case 0:
        case 1:
            FuzzSuperframe(oInput, u8Flags);
            break;
        case 2:
        case 3:
            FuzzWsprFrame(oInput, u8Flags);
            break;
        case 4:
        case 5:
            FuzzChecks(oInput, u8Flags);
            break;
        case 6:
            FuzzWsprFields(oInput, u8Flags);
            break;
        default:
            FuzzWsprMessage(oInput, u8Flags);
            break;
    }
    return 0;
}

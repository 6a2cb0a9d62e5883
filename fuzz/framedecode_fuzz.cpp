// Drives both decoding entry points with whatever a sender could put on the
// air and whatever a careless host could pass: any count, capacity, null
// pointer, and frame strings with or without their NUL. Every buffer is
// allocated to its exact size, so the sanitizers see any access past it.
//
// Input: byte 0 picks the function (bits 0-2) and null pointers or fills
// (bits 3-6); then, for the superframe, the count, the capacity (2 bytes,
// little endian) and a mask of null entries; then frames and fields, each a
// length byte and its text.

#include "framedecode.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

class CInput {
public:
    CInput(const std::uint8_t* pu8Data, std::size_t uSize) : pu8Data_(pu8Data), uSize_(uSize) {}

    std::uint8_t Byte() { return uPos_ < uSize_ ? pu8Data_[uPos_++] : 0; }

    // A string in memory of its own: at least uBareLen characters without a
    // NUL (as many as the function may read), a shorter text with its NUL.
    std::unique_ptr<char[]> Text(std::size_t uBareLen) {
        const std::size_t uLen = Byte() % 32u;
        const std::size_t uAlloc = uLen >= uBareLen ? uLen : uLen + 1;
        auto pcFrame = std::make_unique<char[]>(uAlloc);
        for (std::size_t i = 0; i < uLen; ++i) {
            pcFrame[i] = static_cast<char>(Byte());
        }
        return pcFrame;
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

void FuzzSuperframe(CInput& oInput, std::uint8_t u8Flags) {
    const std::uint8_t u8Count = oInput.Byte();
    const auto u16OutLen = static_cast<std::uint16_t>(oInput.Byte() | oInput.Byte() << 8);
    const std::uint8_t u8NullMask = oInput.Byte();

    std::vector<std::unique_ptr<char[]>> oFrames;
    auto ppcFrames = std::make_unique<const char*[]>(u8Count == 0 ? 1 : u8Count);
    bool bAnyNull = false;
    for (unsigned i = 0; i < u8Count; ++i) {
        oFrames.push_back(oInput.Text(13));
        const bool bNull = i < 8 && ((u8NullMask >> i) & 1u) != 0;
        ppcFrames[i] = bNull ? nullptr : oFrames.back().get();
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
    for (std::size_t i = uWritten; i < oOut.size(); ++i) {
        Check(oOut[i] == Marker);
    }
}

void FuzzWsprFrame(CInput& oInput, std::uint8_t u8Flags) {
    auto pcFrame = oInput.Text(13);
    const bool bNullFrame = (u8Flags & 8u) != 0;
    const bool bNullOut = (u8Flags & 16u) != 0;
    const std::uint8_t u8Fill = (u8Flags & 32u) != 0 ? 0xFF : 0x00;
    std::vector<std::uint8_t> oOut(5, u8Fill);
    DecodeWsprFrame(bNullFrame ? nullptr : pcFrame.get(), bNullOut ? nullptr : oOut.data());
    if (bNullFrame || bNullOut) {
        for (std::uint8_t u8 : oOut) {
            Check(u8 == u8Fill);
        }
    }
    Check((oOut[4] & 0x80u) == (u8Fill & 0x80u));
}

// The checks read at most 14 characters; a frame is a frame for both the
// check and the decoder, or for neither.
void FuzzChecks(CInput& oInput, std::uint8_t u8Flags) {
    auto pcText = oInput.Text(14);
    const bool bNull = (u8Flags & 8u) != 0;
    std::uint8_t u8Pos = 0xEE;
    const int iFt4 = CheckFt4Frame(bNull ? nullptr : pcText.get(), (u8Flags & 16u) != 0 ? nullptr : &u8Pos);
    const int iWspr = CheckWsprFrame(bNull ? nullptr : pcText.get(), &u8Pos);
    Check(iFt4 >= FRAMEDECODE_BAD_ARGUMENT && iFt4 <= 9 && iWspr >= FRAMEDECODE_BAD_ARGUMENT && iWspr <= 2);
    Check(!bNull || (iFt4 == FRAMEDECODE_BAD_ARGUMENT && iWspr == FRAMEDECODE_BAD_ARGUMENT));
    Check(iFt4 < 0 || iWspr < 0);
    Check(u8Pos == 0xEE || u8Pos <= 13);
}

void FuzzWsprFields(CInput& oInput, std::uint8_t u8Flags) {
    auto pcCallsign = oInput.Text(7);
    auto pcLocator = oInput.Text(5);
    const auto i32Power = static_cast<std::int32_t>(static_cast<std::uint32_t>(oInput.Byte()) |
                                                    static_cast<std::uint32_t>(oInput.Byte()) << 8 |
                                                    static_cast<std::uint32_t>(oInput.Byte()) << 16 |
                                                    static_cast<std::uint32_t>(oInput.Byte()) << 24);
    auto pcFrame = std::make_unique<char[]>(14);
    std::memset(pcFrame.get(), '#', 14);
    const int iMade = WsprFieldsToFrame((u8Flags & 8u) != 0 ? nullptr : pcCallsign.get(),
                                        (u8Flags & 16u) != 0 ? nullptr : pcLocator.get(), i32Power,
                                        (u8Flags & 32u) != 0 ? nullptr : pcFrame.get());
    if (iMade != FRAMEDECODE_FIELDS_OK) {
        for (std::size_t i = 0; i < 14; ++i) {
            Check(pcFrame[i] == '#');
        }
        return;
    }
    // A frame made from fields is a frame, and gives the fields back.
    Check(CheckWsprFrame(pcFrame.get(), nullptr) >= 0);
    auto pcCallsignBack = std::make_unique<char[]>(7);
    auto pcLocatorBack = std::make_unique<char[]>(5);
    std::uint8_t u8Power = 0;
    Check(WsprFrameToFields(pcFrame.get(), pcCallsignBack.get(), pcLocatorBack.get(), &u8Power, nullptr) == 0);
    Check(std::memcmp(pcCallsignBack.get(), pcCallsign.get(), 7) == 0);
    Check(std::memcmp(pcLocatorBack.get(), pcLocator.get(), 5) == 0);
    Check(u8Power == i32Power);
}

void FuzzWsprMessage(CInput& oInput, std::uint8_t u8Flags) {
    auto pcText = oInput.Text(14);
    auto pcCallsign = std::make_unique<char[]>(7);
    auto pcLocator = std::make_unique<char[]>(5);
    std::memset(pcCallsign.get(), '#', 7);
    std::uint8_t u8Power = 0xEE;
    std::uint8_t u8Pos = 0xEE;
    const int iResult = WsprFrameToFields((u8Flags & 8u) != 0 ? nullptr : pcText.get(), pcCallsign.get(),
                                          pcLocator.get(), (u8Flags & 16u) != 0 ? nullptr : &u8Power, &u8Pos);
    if (iResult != 0) {
        Check(pcCallsign[0] == '#' && u8Power == 0xEE);
    } else {
        Check(pcCallsign[6] == '\0' && pcLocator[4] == '\0' && u8Power <= 60);
    }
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

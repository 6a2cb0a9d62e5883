// Drives both decoding entry points with whatever a sender could put on the
// air and whatever a careless host could pass: any count, capacity, null
// pointer, and frame strings with or without their NUL. Every buffer is
// allocated to its exact size, so the sanitizers see any access past it.
//
// Input: byte 0 picks the function (bit 0) and null pointers (bits 1-3);
// then, for the superframe, the count, the capacity (2 bytes, little endian)
// and a mask of null entries; then frames, each a length byte and its text.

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

    // A frame string in memory of its own: 13 characters or more without a
    // NUL (the functions read at most 13), a shorter text with its NUL.
    std::unique_ptr<char[]> Frame() {
        const std::size_t uLen = Byte() % 32u;
        const std::size_t uAlloc = uLen >= 13 ? uLen : uLen + 1;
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
        oFrames.push_back(oInput.Frame());
        const bool bNull = i < 8 && ((u8NullMask >> i) & 1u) != 0;
        ppcFrames[i] = bNull ? nullptr : oFrames.back().get();
        bAnyNull = bAnyNull || bNull;
    }
    const bool bNullFrames = (u8Flags & 2u) != 0;
    const bool bNullOut = (u8Flags & 4u) != 0;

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
    auto pcFrame = oInput.Frame();
    const bool bNullFrame = (u8Flags & 2u) != 0;
    const bool bNullOut = (u8Flags & 4u) != 0;
    const std::uint8_t u8Fill = (u8Flags & 8u) != 0 ? 0xFF : 0x00;
    std::vector<std::uint8_t> oOut(5, u8Fill);
    DecodeWsprFrame(bNullFrame ? nullptr : pcFrame.get(), bNullOut ? nullptr : oOut.data());
    if (bNullFrame || bNullOut) {
        for (std::uint8_t u8 : oOut) {
            Check(u8 == u8Fill);
        }
    }
    Check((oOut[4] & 0x80u) == (u8Fill & 0x80u));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pu8Data, std::size_t uSize) {
    CInput oInput(pu8Data, uSize);
    const std::uint8_t u8Flags = oInput.Byte();
    if ((u8Flags & 1u) == 0) {
        FuzzSuperframe(oInput, u8Flags);
    } else {
        FuzzWsprFrame(oInput, u8Flags);
    }
    return 0;
}

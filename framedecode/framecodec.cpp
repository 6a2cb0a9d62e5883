// SPDX-License-Identifier: MIT
// Each call builds its own factory on the stack, so calls may come from many
// threads at once.

#include "framecodec.h"

#include <tolvek/Tolvek.h>

#include "check_code.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

using namespace Protocol::Tolvek;

template <class CFactory>
int Encode(const std::uint8_t* pu8Bytes, std::uint32_t u32BitLen, char* pcRows,
           std::uint32_t u32Capacity) {
    constexpr std::uint32_t u32FrameBits = CFactory::CFormatType::GetBitSizeFloor();
    constexpr std::size_t RowLen = CFactory::RowLen;
    static_assert(RowLen == 14, "rows of the C interface hold 13 characters and a NUL");
    if (pu8Bytes == nullptr || pcRows == nullptr || u32BitLen == 0 ||
        u32BitLen > u32FrameBits * CFactory::MaxSubframes) {
        return FRAMEDECODE_BAD_ARGUMENT;
    }
    const std::uint32_t u32Frames = (u32BitLen + u32FrameBits - 1) / u32FrameBits;
    if (u32Capacity < u32Frames) {
        return FRAMEDECODE_BAD_ARGUMENT;
    }
    CFactory oFactory;
    const unsigned uWritten = oFactory.EncodeRaw(pu8Bytes, u32BitLen);
    for (unsigned i = 0; i < uWritten; ++i) {
        std::memcpy(pcRows + RowLen * i, oFactory.GetPacket(i), RowLen);
        pcRows[RowLen * i + RowLen - 1] = '\0';
    }
    return static_cast<int>(uWritten);
}

template <class CFactory>
int Decode(const char* const* ppcFrames, std::uint32_t u32Count, std::uint8_t* pu8Out,
           std::uint32_t u32OutLen) {
    constexpr std::uint32_t u32FrameBits = CFactory::CFormatType::GetBitSizeFloor();
    if (ppcFrames == nullptr || pu8Out == nullptr || u32Count == 0 ||
        u32Count > CFactory::MaxSubframes ||
        std::uint64_t{u32OutLen} * 8u < std::uint64_t{u32FrameBits} * u32Count) {
        return FRAMEDECODE_BAD_ARGUMENT;
    }
    for (std::uint32_t i = 0; i < u32Count; ++i) {
        if (ppcFrames[i] == nullptr) {
            return FRAMEDECODE_BAD_ARGUMENT;
        }
    }
    CFactory oFactory;
    for (std::uint32_t i = 0; i < u32Count; ++i) {
        oFactory.SetPacket(i, ppcFrames[i]);
    }
    return static_cast<int>(oFactory.DecodeFrames(static_cast<std::uint8_t>(u32Count), pu8Out, u32OutLen));
}

}  // namespace

extern "C" int FrameBits(int format) {
    switch (format) {
        case FRAMECODEC_WSPR:
            return static_cast<int>(CWsprFormat::GetBitSizeFloor());
        case FRAMECODEC_FT4:
            return static_cast<int>(CFt4Format::GetBitSizeFloor());
        case FRAMECODEC_JT9:
            return static_cast<int>(CJt9Format::GetBitSizeFloor());
        default:
            return FRAMEDECODE_BAD_ARGUMENT;
    }
}

extern "C" int EncodeFrames(int format, const uint8_t* bytes, uint32_t bitLen, char* rows,
                            uint32_t capacity) {
    switch (format) {
        case FRAMECODEC_WSPR:
            return Encode<CWsprPacketFactory>(bytes, bitLen, rows, capacity);
        case FRAMECODEC_FT4:
            return Encode<CFt4PacketFactory>(bytes, bitLen, rows, capacity);
        case FRAMECODEC_JT9:
            return Encode<CJt9PacketFactory>(bytes, bitLen, rows, capacity);
        default:
            return FRAMEDECODE_BAD_ARGUMENT;
    }
}

extern "C" int DecodeFrames(int format, const char* const* frames, uint32_t count, uint8_t* out,
                            uint32_t outLen) {
    switch (format) {
        case FRAMECODEC_WSPR:
            return Decode<CWsprPacketFactory>(frames, count, out, outLen);
        case FRAMECODEC_FT4:
            return Decode<CFt4PacketFactory>(frames, count, out, outLen);
        case FRAMECODEC_JT9:
            return Decode<CJt9PacketFactory>(frames, count, out, outLen);
        default:
            return FRAMEDECODE_BAD_ARGUMENT;
    }
}

extern "C" int CheckFrame(int format, const char* frame, uint8_t* position) {
    switch (format) {
        case FRAMECODEC_WSPR:
            return FrameDecode::CheckCode<CWsprFrameCheck>(frame, position);
        case FRAMECODEC_FT4:
            return FrameDecode::CheckCode<CFt4FrameCheck>(frame, position);
        case FRAMECODEC_JT9:
            return FrameDecode::CheckCode<CJt9FrameCheck>(frame, position);
        default:
            return FRAMEDECODE_BAD_ARGUMENT;
    }
}

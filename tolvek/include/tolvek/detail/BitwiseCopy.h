// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <cstring>

#include "tolvek/Config.h"

namespace Protocol::Tolvek {

namespace Detail {

// Little-endian access to 1 ... 8 bytes at p. Two overlapping 4-byte (or
// three single-byte) accesses cover any count without a loop and without
// touching a byte past p + u32Bytes - 1. Written byte by byte so that it is
// right on any byte order and alignment; compilers merge it where the target
// allows unaligned access.
inline std::uint32_t Load32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

// Whole words, for the host paths; a little-endian target moves them in
// one piece (TOLVEK_LITTLE_ENDIAN_WORDS).
inline std::uint64_t Load64(const std::uint8_t* p) {
    std::uint64_t u64Value = 0;
#if TOLVEK_LITTLE_ENDIAN_WORDS
    std::memcpy(&u64Value, p, 8);
#else
    for (unsigned i = 0; i < 8; ++i) {
        u64Value |= std::uint64_t{p[i]} << (8 * i);
    }
#endif
    return u64Value;
}

inline void Store32(std::uint8_t* p, std::uint32_t u32Value) {
    p[0] = static_cast<std::uint8_t>(u32Value);
    p[1] = static_cast<std::uint8_t>(u32Value >> 8);
    p[2] = static_cast<std::uint8_t>(u32Value >> 16);
    p[3] = static_cast<std::uint8_t>(u32Value >> 24);
}

inline void Store64(std::uint8_t* p, std::uint64_t u64Value) {
#if TOLVEK_LITTLE_ENDIAN_WORDS
    std::memcpy(p, &u64Value, 8);
#else
    for (unsigned i = 0; i < 8; ++i) {
        p[i] = static_cast<std::uint8_t>(u64Value >> (8 * i));
    }
#endif
}

inline std::uint64_t LoadBytes(const std::uint8_t* p, std::uint32_t u32Bytes) {
    if (u32Bytes >= 4) {
        const std::uint32_t u32HighShift = 8 * (u32Bytes - 4);
        return std::uint64_t{Load32(p)} | std::uint64_t{Load32(p + u32Bytes - 4)} << u32HighShift;
    }
    return std::uint64_t{p[0]} | std::uint64_t{p[u32Bytes / 2]} << (8 * (u32Bytes / 2)) |
           std::uint64_t{p[u32Bytes - 1]} << (8 * (u32Bytes - 1));
}

inline void StoreBytes(std::uint8_t* p, std::uint32_t u32Bytes, std::uint64_t u64Value) {
    if (u32Bytes >= 4) {
        const std::uint32_t u32HighShift = 8 * (u32Bytes - 4);
        Store32(p + u32Bytes - 4, static_cast<std::uint32_t>(u64Value >> u32HighShift));
        Store32(p, static_cast<std::uint32_t>(u64Value));
        return;
    }
    p[u32Bytes - 1] = static_cast<std::uint8_t>(u64Value >> (8 * (u32Bytes - 1)));
    p[u32Bytes / 2] = static_cast<std::uint8_t>(u64Value >> (8 * (u32Bytes / 2)));
    p[0] = static_cast<std::uint8_t>(u64Value);
}

// Reads u32Count (1 ... 64) bits from bit u32Shift (0 ... 7) of p, touching
// only the bytes that hold them (at most 9).
inline std::uint64_t LoadBits(const std::uint8_t* p, std::uint32_t u32Shift, std::uint32_t u32Count) {
    const std::uint32_t u32Bytes = (u32Shift + u32Count + 7) >> 3;
    std::uint64_t u64Bits = LoadBytes(p, u32Bytes < 8 ? u32Bytes : 8) >> u32Shift;
    if (u32Bytes > 8) {
        u64Bits |= std::uint64_t{p[u32Bytes - 1]} << (64 - u32Shift);
    }
    return u32Count < 64 ? u64Bits & ((std::uint64_t{1} << u32Count) - 1) : u64Bits;
}

// Writes u32Count (1 ... 64) bits of u64Bits, which has no higher bit set, at
// bit u32Shift (0 ... 7) of p.
// Only the first and the last byte can hold bits to keep; reading just those,
// rather than whole words, lets a byte that the previous call wrote be
// forwarded from its store.
inline void StoreBits(std::uint8_t* p, std::uint32_t u32Shift, std::uint32_t u32Count,
                      std::uint64_t u64Bits) {
    const std::uint32_t u32Bytes = (u32Shift + u32Count + 7) >> 3;
    const std::uint32_t u32EndBits = (u32Shift + u32Count) & 7u;
    const std::uint32_t u32KeepLast = u32EndBits != 0 ? p[u32Bytes - 1] & (0xFFu << u32EndBits) & 0xFFu : 0u;
    std::uint64_t u64Word = u64Bits << u32Shift;
    if (u32Shift != 0) {
        u64Word |= p[0] & ((1u << u32Shift) - 1u);
    }
    if (u32Bytes > 8) {
        p[u32Bytes - 1] = static_cast<std::uint8_t>((u64Bits >> (64 - u32Shift)) | u32KeepLast);
        StoreBytes(p, 8, u64Word);
        return;
    }
    u64Word |= std::uint64_t{u32KeepLast} << (8 * (u32Bytes - 1));
    StoreBytes(p, u32Bytes, u64Word);
}

// LoadBits for an offset and count known at compile time, from a buffer
// known to hold AvailV bytes: one 8-byte load (two for 57 ... 64 bits at an
// odd offset) placed so that it stays inside the buffer, and a shift.
template <std::uint32_t OffsetV, std::uint32_t CountV, std::uint32_t AvailV>
inline std::uint64_t LoadBitsAt(const std::uint8_t* p) {
    static_assert(CountV >= 1 && CountV <= 64);
    constexpr std::uint32_t First = OffsetV / 8;
    constexpr std::uint32_t Bytes = (OffsetV % 8 + CountV + 7) / 8;
    static_assert(First + Bytes <= AvailV, "the bits lie inside the buffer");
    constexpr std::uint64_t Mask = CountV < 64 ? (std::uint64_t{1} << CountV) - 1 : ~std::uint64_t{0};
    if constexpr (Bytes > 8) {
        constexpr std::uint32_t Shift = OffsetV % 8;
        return ((Load64(p + First) >> Shift) | std::uint64_t{p[First + 8]} << (64 - Shift)) & Mask;
    } else if constexpr (AvailV >= 8) {
        constexpr std::uint32_t Start = First + 8 <= AvailV ? First : AvailV - 8;
        return (Load64(p + Start) >> (OffsetV - 8 * Start)) & Mask;
    } else {
        return (LoadBytes(p + First, Bytes) >> (OffsetV % 8)) & Mask;
    }
}

}  // namespace Detail

// Copies u32Count bits from bit u32SrcBit of pu8Src to bit u32DstBit of pvDst.
// Bit p of a buffer is bit (p mod 8), least significant first, of byte p div 8.
// Destination bits outside the range keep their values, and no byte outside
// the two ranges is read or written. The ranges must not overlap.
// Moves up to 64 bits at a time through a 64-bit word, which gives the same
// result as moving them one by one.
inline void BitwiseCopy(void* pvDst, std::uint32_t u32DstBit, const std::uint8_t* pu8Src,
                        std::uint32_t u32SrcBit, std::uint32_t u32Count) {
    auto* pu8Dst = static_cast<std::uint8_t*>(pvDst);
    while (u32Count > 0) {
        const std::uint32_t u32Take = u32Count < 64 ? u32Count : 64;
        const std::uint64_t u64Bits = Detail::LoadBits(pu8Src + (u32SrcBit >> 3), u32SrcBit & 7u, u32Take);
        Detail::StoreBits(pu8Dst + (u32DstBit >> 3), u32DstBit & 7u, u32Take, u64Bits);
        u32DstBit += u32Take;
        u32SrcBit += u32Take;
        u32Count -= u32Take;
    }
}

}  // namespace Protocol::Tolvek

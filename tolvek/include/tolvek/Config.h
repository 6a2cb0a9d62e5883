// SPDX-License-Identifier: MIT
#pragma once

// The library's configuration in one place: what a build may choose, what
// follows from the target, and the constants the formats share. Every header
// of the library takes these from here, so a build sees its choice whichever
// header it includes first.

// How frame digits are computed, chosen at compile time from the target:
// TOLVEK_CODEC_WIDE where a 64 x 64 -> 128-bit multiply is at hand (64-bit
// hosts), TOLVEK_CODEC_NARROW elsewhere (small cores without a divide
// instruction or a 64-bit multiply-high). Define TOLVEK_CODEC to one of them
// to force it; both give the same frames.
#define TOLVEK_CODEC_WIDE 1
#define TOLVEK_CODEC_NARROW 2

#ifndef TOLVEK_CODEC
#if defined(__SIZEOF_INT128__)
#define TOLVEK_CODEC TOLVEK_CODEC_WIDE
#else
#define TOLVEK_CODEC TOLVEK_CODEC_NARROW
#endif
#endif

#if TOLVEK_CODEC != TOLVEK_CODEC_WIDE && TOLVEK_CODEC != TOLVEK_CODEC_NARROW
#error "TOLVEK_CODEC must be TOLVEK_CODEC_WIDE or TOLVEK_CODEC_NARROW"
#endif

// Where memory is cheap, a frame's code is always inlined, so that the
// frames of one job overlap wherever many callers use it; small cores keep
// one copy.
#if TOLVEK_CODEC == TOLVEK_CODEC_WIDE
#define TOLVEK_FRAME_INLINE [[gnu::always_inline]]
#else
#define TOLVEK_FRAME_INLINE
#endif

// The pieces of one frame's narrow digits are one function: the fraction's
// limbs stay in registers instead of going through memory between calls.
#if defined(__GNUC__)
#define TOLVEK_NARROW_INLINE [[gnu::always_inline]] constexpr
#else
#define TOLVEK_NARROW_INLINE constexpr
#endif

// On a little-endian target the host paths move 8 bytes as one word, which
// compilers do not always see through the shifts.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define TOLVEK_LITTLE_ENDIAN_WORDS 1
#else
#define TOLVEK_LITTLE_ENDIAN_WORDS 0
#endif

namespace Protocol::Tolvek {

// The most frames one packet of the three formats takes.
inline constexpr unsigned MaxSubframes = 8;

}  // namespace Protocol::Tolvek

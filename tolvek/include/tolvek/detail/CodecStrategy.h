// SPDX-License-Identifier: MIT
#pragma once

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

/* SPDX-License-Identifier: MIT */
/* Encoding, decoding and checking frames of any of the three formats, for
 * hosts that pack whole records (the ground station's tolvek_ground package
 * among them). Plain C. Every argument may come from outside: a bad one is
 * refused with FRAMEDECODE_BAD_ARGUMENT, writing nothing, and no frame string
 * is read past its 14th character. */
#ifndef FRAMECODEC_H
#define FRAMECODEC_H

#include <stdint.h>

#include "framedecode.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The formats (the format argument below). */
#define FRAMECODEC_WSPR 0
#define FRAMECODEC_FT4 1
#define FRAMECODEC_JT9 2

/* Bits one frame of the format carries (39, 32, 63), or
 * FRAMEDECODE_BAD_ARGUMENT for an unknown format. */
FRAMEDECODE_API int FrameBits(int format);

/* Encodes bits 0 ... bitLen - 1 of bytes (bit p is bit p mod 8 of byte
 * p div 8) into ceil(bitLen / FrameBits) frames, written as NUL-terminated
 * 13-character texts into rows: row i at rows + 14 * i. capacity is the
 * number of 14-byte rows the caller holds. Returns the frame count (1 ... 8);
 * FRAMEDECODE_BAD_ARGUMENT, writing nothing, for an unknown format, a null
 * pointer, bitLen 0, more bits than 8 frames carry, or too few rows. Reads
 * ceil(bitLen / 8) bytes. */
FRAMEDECODE_API int EncodeFrames(int format, const uint8_t* bytes, uint32_t bitLen, char* rows,
                                 uint32_t capacity);

/* Decodes count (1 ... 8) frames, in the order they were sent, into
 * count * FrameBits bits of out (outLen bytes): frame i to bits
 * i * FrameBits ... Returns the number of bits written; FRAMEDECODE_BAD_ARGUMENT,
 * writing nothing, for an unknown format, a null pointer (frames, any of its
 * first count entries, out), a count of 0 or above 8, or an outLen too small.
 * Decoding is lenient, as DecodeSuperframe's: use CheckFrame first to know that
 * a text is a frame. */
FRAMEDECODE_API int DecodeFrames(int format, const char* const* frames, uint32_t count, uint8_t* out,
                                 uint32_t outLen);

/* Checks that frame is one the encoder of the format could have made. Returns
 * its sequence number (WSPR 0 ... 2, FT4 0 ... 7; 0 for JT9, which has none)
 * or a negative FRAMEDECODE_ code, storing the position at fault as
 * CheckFt4Frame does (if position is not null). Reads at most 14 characters. */
FRAMEDECODE_API int CheckFrame(int format, const char* frame, uint8_t* position);

#ifdef __cplusplus
}
#endif

#endif /* FRAMECODEC_H */

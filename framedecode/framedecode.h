/* SPDX-License-Identifier: MIT */
/* Decoding entry points for a ground station: received FT4 superframes and
 * WSPR frames back into bytes. Plain C, for any host that loads the shared
 * library (Python's ctypes among them). Every argument may come from the air:
 * null pointers and impossible counts are refused silently, writing nothing.
 * The decoders read a frame up to its NUL and at most 13 characters, so a
 * 13-byte buffer without a NUL is fine. The checks (CheckFt4Frame,
 * CheckWsprFrame, WsprFrameToFields) must see where a text ends: they take a
 * NUL-terminated string and read at most 14 characters of it (13 and the
 * NUL), so they need a buffer of 14 bytes or a NUL within it. */
#ifndef FRAMEDECODE_H
#define FRAMEDECODE_H

#include <stdint.h>

#if defined(FRAMEDECODE_BUILDING) && defined(__GNUC__)
#define FRAMEDECODE_API __attribute__((visibility("default")))
#else
#define FRAMEDECODE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Decodes count (1 ... 8) FT4 frames, in the order they were sent, into
 * 4 * count bytes of out: frame i to bytes 4i ... 4i + 3, least significant
 * byte first. Writes nothing if frames, any of its entries or out is null,
 * if count is 0 or above 8, or if outLen is below 4 * count. Bytes from
 * 4 * count on are not touched. A frame shorter than 13 characters decodes as
 * if padded with NULs. */
FRAMEDECODE_API void DecodeSuperframe(const char* const* frames, uint8_t count, uint8_t* out,
                                      uint16_t outLen);

/* Decodes one WSPR frame into 39 bits: bytes 0 ... 3 and bits 0 ... 6 of
 * byte 4 of out, which must hold 5 bytes. Bit 7 of byte 4 keeps its value.
 * Writes nothing if frame or out is null. Reads frame up to its NUL, at most
 * 13 characters; a shorter one decodes as if padded with NULs. */
FRAMEDECODE_API void DecodeWsprFrame(const char* frame, uint8_t* out);

/* Why a text is not a frame the encoder could have made (negative results;
 * FrameFaultText says each in words). */
#define FRAMEDECODE_WRONG_LENGTH (-1)      /* not exactly 13 characters */
#define FRAMEDECODE_WRONG_LITERAL (-2)     /* a fixed character differs */
#define FRAMEDECODE_BAD_SEQUENCE (-3)      /* not the sequence character of frames 0 ... 7 */
#define FRAMEDECODE_OUTSIDE_ALPHABET (-4)  /* not in its position's alphabet */
#define FRAMEDECODE_VALUE_TOO_LARGE (-5)   /* carries more than the frame's bits */
#define FRAMEDECODE_BAD_ARGUMENT (-6)      /* a null pointer */

/* Checks that frame, a NUL-terminated string, is an FT4 (or WSPR) frame the
 * encoder could have made: exactly 13 characters, its fixed text in place,
 * the sequence character of one of frames 0 ... 7 (FT4 '0' ... '7'; WSPR '0',
 * '1', 'Q', which frames 3 ... 7 repeat), every other character in its
 * position's alphabet, and a value below 2^32 (2^39). Returns the frame's
 * sequence number (FT4 0 ... 7, WSPR 0 ... 2) if it is one; otherwise a
 * negative FRAMEDECODE_ code, and, if position is not null, stores there the
 * index of the character at fault (for a wrong length the length found, 13
 * for a longer text). Reads at most 14 characters: up to the NUL, or 14 when
 * there is none among them. */
FRAMEDECODE_API int CheckFt4Frame(const char* frame, uint8_t* position);
FRAMEDECODE_API int CheckWsprFrame(const char* frame, uint8_t* position);

/* The fields of a WSPR message (results of WsprFieldsToFrame). */
#define FRAMEDECODE_FIELDS_OK 0
#define FRAMEDECODE_FIELD_CALLSIGN 1
#define FRAMEDECODE_FIELD_LOCATOR 2
#define FRAMEDECODE_FIELD_POWER 3

/* Builds the WSPR frame of a 6-character call sign, a 4-character locator
 * and a power in dBm that is one of WSPR's 19 levels (0, 3, 7, 10, ... 60;
 * never rounded) into frame, which must hold 14 bytes (13 characters and a
 * NUL). Returns FRAMEDECODE_FIELDS_OK, or the FRAMEDECODE_FIELD_ code of the
 * field at fault with frame untouched, or FRAMEDECODE_BAD_ARGUMENT for a null
 * pointer. Reads at most 7 characters of callsign and 5 of locator. */
FRAMEDECODE_API int WsprFieldsToFrame(const char* callsign, const char* locator, int32_t powerDbm,
                                      char* frame);

/* The fields of a WSPR frame, a NUL-terminated string read as CheckWsprFrame
 * reads it (at most 14 characters): callsign (7 bytes: 6 characters and a
 * NUL), locator (5 bytes) and the power in dBm. Returns 0, or, writing
 * nothing, a negative FRAMEDECODE_ code as CheckWsprFrame does (position as
 * there, if not null). */
FRAMEDECODE_API int WsprFrameToFields(const char* frame, char* callsign, char* locator,
                                      uint8_t* powerDbm, uint8_t* position);

/* The reason a FRAMEDECODE_ code stands for, in words ("not a sequence
 * character", ...): a static string, never null; "ok" for 0 and the sequence
 * numbers, "unknown fault" for a code that is none of them. */
FRAMEDECODE_API const char* FrameFaultText(int code);

#ifdef __cplusplus
}
#endif

#endif /* FRAMEDECODE_H */

/* Decoding entry points for a ground station: received FT4 superframes and
 * WSPR frames back into bytes. Plain C, for any host that loads the shared
 * library (Python's ctypes among them). Every argument may come from the air:
 * null pointers and impossible counts are refused silently, writing nothing,
 * and no frame string is read past its 13th character. */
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

#ifdef __cplusplus
}
#endif

#endif /* FRAMEDECODE_H */

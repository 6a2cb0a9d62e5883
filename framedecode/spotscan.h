/* SPDX-License-Identifier: MIT */
/* Reading spot files in bulk.
 *
 * A scan reads a spot file (plain, or gzip when the library was built with
 * ISA-L) on threads of its own, cuts it into lines and decides the lines
 * whose verdict under the grammar of the file's kind is plain (the grammars:
 * docs/framedecode.md, "Spot files"): spots in the kind's common layout,
 * clean ASCII with plainly valid numbers, whose call sign or message the
 * quick filter refuses, are counted; some plainly skipped lines are counted
 * by reason; every other line is handed back, with its number, for the
 * caller to decide by the whole grammar. A line the scan is not sure of is
 * handed back, never decided. With SpotScanOptions.frames, the spots of a
 * wsprnet archive that the quick filter lets through are decided here too,
 * and checked for WSPR frames.
 *
 * The codes (kinds, quick filters, verdicts, reasons, read errors, steps,
 * features and limits) are in spotscan_codes.h, generated with a Python
 * module of the same codes from one definitions file.
 *
 * Every length is checked; a null pointer or an impossible option is refused
 * (SpotScanOpen gives null, the others SPOTSCAN_BAD_ARGUMENT). A scan is used
 * by one thread at a time; different scans are independent. */
#ifndef FRAMEDECODE_SPOTSCAN_H
#define FRAMEDECODE_SPOTSCAN_H

#include <stddef.h>
#include <stdint.h>

#include "framedecode.h"
#include "spotscan_codes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The fields of a spot on a line (SpotScanLine), each text as an offset into
 * the line and a length. */
typedef struct {
    int64_t time;          /* Unix seconds */
    double frequency_hz;
    int32_t snr;
    int32_t power_dbm;     /* SPOTSCAN_NO_POWER where the line has none */
    uint32_t reporter, reporter_length;
    uint32_t reporter_grid, reporter_grid_length;
    uint32_t callsign, callsign_length;
    uint32_t locator, locator_length;
} SpotScanFields;

/* The verdict on one line of a file of the kind (SPOTSCAN_KIND_...), without
 * its line end (no LF, and no CR before it), under the quick filter keep
 * (SPOTSCAN_KEEP_..., or 0 for none, which lets every spot through): a
 * SPOTSCAN_VERDICT_..., with the reason of a skip in reason and, for
 * SPOTSCAN_VERDICT_SPOT, the fields in fields (both may be null).
 * SPOTSCAN_BAD_ARGUMENT for an unknown kind or keep. */
FRAMEDECODE_API int SpotScanLine(int kind, int keep, const char* line, size_t length,
                                 SpotScanFields* fields, int* reason);

/* Whether the fields of a WSPR spot on line make one of our frames: a call
 * sign of 6 characters and a locator of 4 that, with the power, make a frame
 * the encoder could have made. If so, writes the frame (13 characters and a
 * NUL) to frame, which must hold 14 bytes, and returns 1; otherwise 0. */
FRAMEDECODE_API int SpotScanWsprFrame(const char* line, size_t length, const SpotScanFields* fields,
                                      char* frame);

/* The features this build has (SPOTSCAN_FEATURE_ bits). */
FRAMEDECODE_API int SpotScanFeatures(void);

/* How a scan runs. */
typedef struct {
    int kind;              /* SPOTSCAN_KIND_ ... */
    int keep;              /* SPOTSCAN_KEEP_ ...: the quick filter (required) */
    int frames;            /* nonzero: decide the kept spots too (SPOTSCAN_KIND_WSPRNET only), and with
                            * SPOTSCAN_KEEP_WSPR check them for frames */
    double slot_seconds;   /* with frames and SPOTSCAN_KEEP_WSPR: the length of a slot */
    int threads;           /* threads deciding lines (1 ... 16) */
} SpotScanOptions;

/* One step of a scan (SpotScanNext). Texts and arrays stay valid until the
 * next call on the scan. */
typedef struct {
    int type;              /* SPOTSCAN_EVENT_ ... */
    int error;             /* END: SPOTSCAN_READ_ ... */
    int64_t line;          /* HANDBACK: the line; CHUNK: the last line decided; END: the lines read */
    const char* text;      /* HANDBACK: the line's bytes, without LF and CR */
    size_t length;
    int too_long;          /* HANDBACK: beyond the line cap (text is null) */
    /* What the scan decided since the previous step (before the line handed
     * back): lines decided as spots, lines skipped by reason, and the first
     * of those skipped lines by line number and reason
     * (SPOTSCAN_REASON_BLANK_LINE is not among them: blank lines are counted,
     * never named). */
    int64_t spots;
    int64_t skipped[SPOTSCAN_REASON_COUNT];
    int64_t first_skipped_lines[SPOTSCAN_FIRST_SKIPPED];
    int first_skipped_reasons[SPOTSCAN_FIRST_SKIPPED];
    int first_skipped;
    /* With frames, of the same lines: the lines of the spots the quick filter
     * let through, in order; and those of them that are receptions of a
     * frame, in order, as columns: each one's SNR, frequency and line, and
     * the frame, receiver and locator it names by their indexes into these
     * lists of them, each once: the frames by slot (the reported time plus
     * half a second, in whole slots) and text (13 characters each followed
     * by LF); the receivers' names without surrounding spaces and in capitals
     * (each followed by LF, which no name holds); their locators as the line
     * gives them (each followed by LF, empty where the line gives none). */
    const int64_t* kept_lines;
    size_t kept_count;
    const int32_t* snrs;
    const double* frequencies;
    const int64_t* lines;
    size_t reception_count;
    const int64_t* frame_slots;
    const char* frame_texts;
    size_t frame_count;
    const uint32_t* reception_frames;
    const char* names;
    size_t names_length;
    const uint32_t* reception_names;
    const char* grids;
    size_t grids_length;
    const uint32_t* reception_grids;
} SpotScanEvent;

/* Opens a scan of the file at path, or returns null with the reason in error
 * (errorLength bytes, NUL-terminated) if the file cannot be opened, the
 * options are impossible, or the file is gzip and this build has no ISA-L. */
FRAMEDECODE_API void* SpotScanOpen(const char* path, const SpotScanOptions* options, char* error,
                                   size_t errorLength);

/* The next step: returns its type (SPOTSCAN_EVENT_ ...), filling event.
 * After END it gives END again. */
FRAMEDECODE_API int SpotScanNext(void* scan, SpotScanEvent* event);

/* Stops the scan's threads and frees it; null is ignored. */
FRAMEDECODE_API void SpotScanClose(void* scan);

#ifdef __cplusplus
}
#endif

#endif /* FRAMEDECODE_SPOTSCAN_H */

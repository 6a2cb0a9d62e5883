/* SPDX-License-Identifier: MIT */
/* Reading spot files in bulk, for a ground station whose own reader (the
 * Python package tolvek_ground) decides every line it is given.
 *
 * A scan reads a spot file (plain, or gzip when the library was built with
 * ISA-L) on threads of its own and decides the lines it is sure of the way
 * the ground station's reader would: plainly ordinary spots (clean ASCII, the
 * right fields, plainly valid numbers, a call sign or message the quick
 * filter refuses) are counted, some plainly skipped lines are counted by
 * reason, and every other line is handed back, with its number, for the
 * station's reader to decide. It is stricter than that reader, never looser:
 * a line it is not sure of is handed back. With SPOTSCAN_GROUP the spots the
 * quick filter lets through are checked for frames and grouped by slot and
 * text here too, batch by batch, as the station stores them.
 *
 * Every length is checked; a null pointer or an impossible option is refused
 * (SpotScanOpen gives null, the others SPOTSCAN_BAD_ARGUMENT). A scan is used
 * by one thread at a time; different scans are independent. */
#ifndef FRAMEDECODE_SPOTSCAN_H
#define FRAMEDECODE_SPOTSCAN_H

#include <stddef.h>
#include <stdint.h>

#include "framedecode.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What SpotScanFeatures reports. */
#define SPOTSCAN_FEATURE_SCAN 1 /* plain files */
#define SPOTSCAN_FEATURE_GZIP 2 /* gzip files (ISA-L) */

/* The kinds of source a scan reads, as the station's readers name them. */
#define SPOTSCAN_WSPRNET 1     /* "wsprnet" */
#define SPOTSCAN_WSPRD_SPOTS 2 /* "wsprd-spots" */
#define SPOTSCAN_ALL_WSPR 3    /* "all-wspr" */
#define SPOTSCAN_ALL_TXT 4     /* "all-txt" */

/* The quick filter's rule, by the schema's format. It sees the call sign
 * (wsprnet, wsprd-spots, all-wspr) or the message (all-txt):
 * WSPR: 6 characters, '0', '1' or 'Q', then two digits;
 * FT4: 13 characters starting "CQ 4N"; JT9: 1 to 13 characters. */
#define SPOTSCAN_KEEP_WSPR 1
#define SPOTSCAN_KEEP_FT4 2
#define SPOTSCAN_KEEP_JT9 3

/* Verdicts on one line. */
#define SPOTSCAN_HANDBACK 0 /* not sure: the station's reader decides */
#define SPOTSCAN_ORDINARY 1 /* a spot the quick filter refuses */
#define SPOTSCAN_SPOT 2     /* a spot the quick filter lets through (wsprnet) */
#define SPOTSCAN_SKIP 3     /* skipped, for the reason given */
#define SPOTSCAN_TOO_LONG 4 /* beyond the line cap */

/* Reasons for a skipped line (the station's reader's words). */
#define SPOTSCAN_REASON_OTHER_MODE 0       /* "other mode" */
#define SPOTSCAN_REASON_OWN_TRANSMISSION 1 /* "own transmission" */
#define SPOTSCAN_REASON_BLANK_LINE 2       /* "blank line" */
#define SPOTSCAN_REASONS 3

/* How a read broke off (SpotScanEvent.error), as the station's reader names
 * what Python's gzip module raises. */
#define SPOTSCAN_READ_OK 0
#define SPOTSCAN_READ_EOF 1       /* EOFError: the compressed file ended early */
#define SPOTSCAN_READ_BAD_GZIP 2  /* BadGzipFile: no gzip member, a wrong CRC or length */
#define SPOTSCAN_READ_BAD_DATA 3  /* zlib.error: damaged compressed data */
#define SPOTSCAN_READ_OS_ERROR 4  /* OSError */

#define SPOTSCAN_BAD_ARGUMENT (-1)

/* The line cap: a line of more characters is too long. */
#define SPOTSCAN_MAX_LINE 4096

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

#define SPOTSCAN_NO_POWER INT32_MIN

/* The verdict on one line of a source of the kind, without its line end (no
 * LF, and no CR before it), under the quick filter keep (0 for none, which
 * lets every spot through): a SPOTSCAN_ verdict, with the reason of a skip in
 * reason and, for SPOTSCAN_SPOT, the fields in fields (both may be null).
 * SPOTSCAN_BAD_ARGUMENT for an unknown kind or keep. */
FRAMEDECODE_API int SpotScanLine(int kind, int keep, const char* line, size_t length,
                                 SpotScanFields* fields, int* reason);

/* Whether the fields of a WSPR spot on line make one of our frames, as the
 * station's frame check decides it: if so, writes the frame (13 characters
 * and a NUL) to frame, which must hold 14 bytes, and returns 1; otherwise 0. */
FRAMEDECODE_API int SpotScanWsprFrame(const char* line, size_t length, const SpotScanFields* fields,
                                      char* frame);

/* The features this build has (SPOTSCAN_FEATURE_ bits). */
FRAMEDECODE_API int SpotScanFeatures(void);

/* How a scan runs. */
typedef struct {
    int kind;              /* SPOTSCAN_WSPRNET ... */
    int keep;              /* SPOTSCAN_KEEP_ ... (required) */
    int group;             /* nonzero: check and group candidate frames (wsprnet only) */
    int wspr_frames;       /* with group: the schema is WSPR, so spots may be its frames */
    double slot_seconds;   /* with group: the schema's slot */
    int64_t done_line;     /* with group: spots up to this line were stored before */
    int64_t batch_lines;   /* with group: lines between two commits (1 or more) */
    int threads;           /* threads deciding lines (1 ... 16) */
} SpotScanOptions;

/* One step of a scan (SpotScanNext). Texts and arrays stay valid until the
 * next call on the scan. */
typedef struct {
    int type;              /* SPOTSCAN_EVENT_ ... */
    int error;             /* END: SPOTSCAN_READ_ ... */
    int64_t line;          /* HANDBACK: the line; COMMIT: the spot that starts
                            * the next batch; END: the lines read */
    const char* text;      /* HANDBACK: the line's bytes, without LF and CR */
    size_t length;
    int too_long;          /* HANDBACK: beyond the line cap (text is null) */
    /* The scan's own tally since the previous event: lines it decided as
     * spots, and as skipped by reason, and the first of those skipped lines
     * (by line number and reason; SPOTSCAN_REASON_BLANK_LINE is not among
     * them, as the station names no blank lines). */
    int64_t spots;
    int64_t skipped[SPOTSCAN_REASONS];
    int64_t first_skipped_lines[5];
    int first_skipped_reasons[5];
    int first_skipped;
    /* COMMIT, and END of a grouping scan: the candidate frames of the
     * batch, sorted by slot and text, as columns: each frame's slot, number
     * of receptions and text (13 characters each, one after the other); and
     * their receptions, sorted by receiver within each frame: SNR,
     * frequency, line, the receiver's name (the names joined by LF, which
     * no name holds) and its locator as the source gives it (joined the
     * same way; empty where the source gives none). */
    const int64_t* slots;
    const uint32_t* reception_counts;
    const char* texts;
    size_t frame_count;
    const int32_t* snrs;
    const double* frequencies;
    const int64_t* lines;
    size_t reception_count;
    const char* names;
    size_t names_length;
    const char* grids;
    size_t grids_length;
    int64_t flushed;       /* COMMIT: the batch holds the spots up to this line */
} SpotScanEvent;

#define SPOTSCAN_EVENT_HANDBACK 1
#define SPOTSCAN_EVENT_COMMIT 2
#define SPOTSCAN_EVENT_END 3


/* Opens a scan of the file at path, or returns null with the reason in error
 * (errorLength bytes, NUL-terminated) if the file cannot be opened, the
 * options are impossible, or the file is gzip and this build has no ISA-L. */
FRAMEDECODE_API void* SpotScanOpen(const char* path, const SpotScanOptions* options, char* error,
                                   size_t errorLength);

/* The next step: returns its type (SPOTSCAN_EVENT_ ...), filling event.
 * After END it gives END again. */
FRAMEDECODE_API int SpotScanNext(void* scan, SpotScanEvent* event);

/* Of a grouping scan: the station's reader made a spot of the line handed
 * back last, which the quick filter let through. If it is a candidate
 * reception, name (nameLength bytes, not null, no LF: the receiver, as the
 * station tells receivers apart), grid (gridLength bytes, not null, no LF:
 * the receiver's locator as the line gives it), snr, frequency, slot and
 * frame (13 characters) say which; otherwise frame is null. The spot counts for the
 * batch it falls in, and may start the next one (the next call of
 * SpotScanNext gives the COMMIT first). Returns 0. */
FRAMEDECODE_API int SpotScanAddSpot(void* scan, int64_t line, const char* frame, int64_t slot,
                                    const char* name, size_t nameLength, const char* grid,
                                    size_t gridLength, int32_t snr, double frequencyHz);

/* Stops the scan's threads and frees it; null is ignored. */
FRAMEDECODE_API void SpotScanClose(void* scan);

#ifdef __cplusplus
}
#endif

#endif /* FRAMEDECODE_SPOTSCAN_H */

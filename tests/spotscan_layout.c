/* SPDX-License-Identifier: MIT */
/* Prints the layout of the spot scan's structures, a line per field
 * ("struct field offset size") and one per structure ("struct - 0 size"), for
 * the test that holds the Python package's ctypes structures to them. */
#include "spotscan.h"

#include <stddef.h>
#include <stdio.h>

#define STRUCT(type) printf("%s - 0 %zu\n", #type, sizeof(type))
#define FIELD(type, field) printf("%s %s %zu %zu\n", #type, #field, offsetof(type, field), sizeof(((type*)0)->field))

int main(void) {
    STRUCT(SpotScanFields);
    FIELD(SpotScanFields, time);
    FIELD(SpotScanFields, frequency_hz);
    FIELD(SpotScanFields, snr);
    FIELD(SpotScanFields, power_dbm);
    FIELD(SpotScanFields, reporter);
    FIELD(SpotScanFields, reporter_length);
    FIELD(SpotScanFields, reporter_grid);
    FIELD(SpotScanFields, reporter_grid_length);
    FIELD(SpotScanFields, callsign);
    FIELD(SpotScanFields, callsign_length);
    FIELD(SpotScanFields, locator);
    FIELD(SpotScanFields, locator_length);

    STRUCT(SpotScanOptions);
    FIELD(SpotScanOptions, kind);
    FIELD(SpotScanOptions, keep);
    FIELD(SpotScanOptions, frames);
    FIELD(SpotScanOptions, slot_seconds);
    FIELD(SpotScanOptions, threads);

    STRUCT(SpotScanEvent);
    FIELD(SpotScanEvent, type);
    FIELD(SpotScanEvent, error);
    FIELD(SpotScanEvent, line);
    FIELD(SpotScanEvent, text);
    FIELD(SpotScanEvent, length);
    FIELD(SpotScanEvent, too_long);
    FIELD(SpotScanEvent, spots);
    FIELD(SpotScanEvent, skipped);
    FIELD(SpotScanEvent, first_skipped_lines);
    FIELD(SpotScanEvent, first_skipped_reasons);
    FIELD(SpotScanEvent, first_skipped);
    FIELD(SpotScanEvent, kept_lines);
    FIELD(SpotScanEvent, kept_count);
    FIELD(SpotScanEvent, snrs);
    FIELD(SpotScanEvent, frequencies);
    FIELD(SpotScanEvent, lines);
    FIELD(SpotScanEvent, reception_count);
    FIELD(SpotScanEvent, frame_slots);
    FIELD(SpotScanEvent, frame_texts);
    FIELD(SpotScanEvent, frame_count);
    FIELD(SpotScanEvent, reception_frames);
    FIELD(SpotScanEvent, names);
    FIELD(SpotScanEvent, names_length);
    FIELD(SpotScanEvent, reception_names);
    FIELD(SpotScanEvent, grids);
    FIELD(SpotScanEvent, grids_length);
    FIELD(SpotScanEvent, reception_grids);
    return 0;
}

/* SPDX-License-Identifier: MIT */
/* A C host of the decoding library: the header must serve plain C. */
#include "framedecode.h"

#include <stdio.h>
#include <string.h>

int main(void) {
    const char* frames[3] = {"CQ 4N0CIYHRZZ", "CQ 4N1DFQALCP", "CQ 4N2AAKFSRV"};
    const uint8_t expected[12] = {0x1F, 0x23, 0x27, 0x2B, 0x2F, 0x33, 0x37, 0x3B, 0x3F, 0x43, 0x47, 0x00};
    uint8_t out[12] = {0};
    uint8_t position = 0;
    char frame[14];
    DecodeSuperframe(frames, 3, out, sizeof out);
    if (memcmp(out, expected, sizeof out) != 0) {
        fputs("DecodeSuperframe gave the wrong bytes\n", stderr);
        return 1;
    }
    if (CheckFt4Frame(frames[1], &position) != 1 ||
        WsprFieldsToFrame("018SVH", "HK68", 10, frame) != FRAMEDECODE_FIELDS_OK ||
        strcmp(frame, "018SVH HK68 D") != 0) {
        fputs("the frame functions gave the wrong results\n", stderr);
        return 1;
    }
    if (CheckFt4Frame("CQ 4N8CIYHRZZ", &position) != FRAMEDECODE_BAD_SEQUENCE || position != 5 ||
        strcmp(FrameFaultText(FRAMEDECODE_BAD_SEQUENCE), "not a sequence character") != 0 ||
        strcmp(FrameFaultText(2), "ok") != 0 || strcmp(FrameFaultText(-99), "unknown fault") != 0) {
        fputs("frame 8 or the fault texts came out wrong\n", stderr);
        return 1;
    }
    return 0;
}

/* SPDX-License-Identifier: MIT */
/* Decodes the worked superframe through the installed libframedecode and
 * prints its bytes in hex, then the verdict on a frame 8 that cannot exist;
 * the spot scan's header, with the codes generated for it, is installed too. */
#include <framedecode.h>
#include <spotscan.h>

#include <stdio.h>

typedef char spotscan_codes_installed[SPOTSCAN_MAX_LINE == 4096 && SPOTSCAN_KIND_WSPRNET == 1 ? 1 : -1];

int main(void) {
    const char* frames[3] = {"CQ 4N0CIYHRZZ", "CQ 4N1DFQALCP", "CQ 4N2AAKFSRV"};
    uint8_t out[12] = {0};
    uint8_t position = 0;
    unsigned i;
    int check;
    DecodeSuperframe(frames, 3, out, sizeof out);
    for (i = 0; i < sizeof out; ++i) {
        printf("%02x", out[i]);
    }
    check = CheckFt4Frame("CQ 4N8CIYHRZZ", &position);
    printf(" %d %u %s\n", check, position, FrameFaultText(check));
    return 0;
}

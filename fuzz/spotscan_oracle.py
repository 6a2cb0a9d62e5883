# SPDX-License-Identifier: MIT
"""What the ground station's own readers make of one line, for spotscan_fuzz:
the verdict the scan must agree with wherever it decides a line itself."""

from framedecode import spotscan_codes as codes
from tolvek_ground.assemble.candidates import frame_of
from tolvek_ground.spots import quick_filter
from tolvek_ground.spots.readers import READERS

KEEPS = {0: None, **{code: quick_filter(name).keeps for code, name in codes.KEEPS.items()}}
REASON_CODES = {reason: code for code, reason in codes.REASONS.items()}


def verdict(kind: int, keep: int, line: bytes) -> tuple:
    """(1,) for a spot the quick filter refuses; (3, reason code, or -1 for a
    reason the scan has none of) for a skipped line; (2, time, snr,
    frequency, power, reporter, reporter's grid, call sign, locator, WSPR
    frame or None) for a spot it lets through."""
    # A new parser: a reader keeps state from line to line (ALL.TXT of WSJT-X 1.x).
    result = READERS[codes.KINDS[kind]].parser(KEEPS[keep])(line.decode("utf-8", "replace"), 1)
    if result is None:
        return (1,)
    if isinstance(result, str):
        return (3, REASON_CODES.get(result, -1))
    power = codes.NO_POWER if result.power_dbm is None else result.power_dbm
    return (2, result.time, result.snr, result.frequency_hz, power, result.reporter.encode(),
            result.reporter_grid.encode(), result.callsign.encode(), result.locator.encode(),
            frame_of("wspr")(result))

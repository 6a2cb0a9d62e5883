# SPDX-License-Identifier: MIT
"""What the ground station's own readers make of one line, for spotscan_fuzz:
the verdict the scan must agree with wherever it decides a line itself."""

from tolvek_ground.assemble import keep_for
from tolvek_ground.assemble.candidates import _wspr_frame_of
from tolvek_ground.records import Schema
from tolvek_ground.spots.readers import READERS

KINDS = {1: "wsprnet", 2: "wsprd-spots", 3: "all-wspr", 4: "all-txt"}
_SCHEMA = {"name": "oracle", "fields": [{"name": "n", "bits": 20}]}
KEEPS = {0: None, **{code: keep_for(Schema.from_dict({**_SCHEMA, "format": name}))
                     for code, name in ((1, "wspr"), (2, "ft4"), (3, "jt9"))}}
NO_POWER = -(2**31)


def verdict(kind: int, keep: int, line: bytes) -> tuple:
    """(1,) for a spot the quick filter refuses; (3, reason) for a skipped
    line; (2, time, snr, frequency, power, reporter, reporter's grid, call
    sign, locator, WSPR frame or None) for a spot it lets through."""
    # A new parser: a reader keeps state from line to line (ALL.TXT of WSJT-X 1.x).
    result = READERS[KINDS[kind]].parser(KEEPS[keep])(line.decode("utf-8", "replace"), 1)
    if result is None:
        return (1,)
    if isinstance(result, str):
        return (3, result)
    power = NO_POWER if result.power_dbm is None else result.power_dbm
    return (2, result.time, result.snr, result.frequency_hz, power, result.reporter.encode(),
            result.reporter_grid.encode(), result.callsign.encode(), result.locator.encode(),
            _wspr_frame_of()(result))

# SPDX-License-Identifier: MIT
"""WSJT-X datagrams for the listener's tests: the Qt-written fixtures, and an
encoder of the same layout for datagrams with other values (its bytes are
checked against Qt's in test_messages)."""

from __future__ import annotations

import os
import struct
from typing import Optional

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..", "..")
FT4_SCHEMA = os.path.join(HERE, "ft4_tracker.json")
JT9_SCHEMA = os.path.join(HERE, "jt9_tracker.json")
WSPR_SCHEMA = os.path.join(ROOT, "examples", "tracker.json")

MAGIC = 0xADBCCBDA

# The values the fixtures' records hold, and the frames they make.
VALUES = {"latitude_e4": 523460, "longitude_e4": -12340, "altitude_m": 12000, "temperature_c": -40,
          "voltage_mv": 3300, "counter": 7}
WSPR_VALUES = dict(VALUES, speed_kmh=50, satellites=9, gps_fix=True, phase="float")
FT4_FRAMES = ["CQ 4N0KDCBRJP", "CQ 4N1DCWPBIW", "CQ 4N2AAAAAPU"]
FT4_FRAMES_COUNTER_8 = ["CQ 4N0KDCBRJP", "CQ 4N1DOEGOBI", "CQ 4N2AAAAACK"]
JT9_FRAMES = ["AF5ZY88V4+PH1", "AAAAAAAAAAAL0"]
WSPR_FRAMES = ["026MRV LH83 Q", "124LLL AI31 I", "Q00AAA AM85 N"]


def fixtures() -> dict[str, bytes]:
    """The datagrams Qt wrote (make_wsjtx_fixtures.py), by name."""
    datagrams = {}
    with open(os.path.join(HERE, "fixtures", "wsjtx_datagrams.txt"), encoding="ascii") as lines:
        for line in lines:
            name, data = line.split()
            datagrams[name] = bytes.fromhex(data)
    return datagrams


class Builder:
    def __init__(self, kind: int, ident: str, schema: int = 3) -> None:
        self.parts = [struct.pack(">III", MAGIC, schema, kind)]
        self.utf8(ident)

    def utf8(self, text: Optional[str]) -> Builder:
        if text is None:
            self.parts.append(struct.pack(">I", 0xFFFFFFFF))
        else:
            data = text.encode("utf-8")
            self.parts.append(struct.pack(">I", len(data)) + data)
        return self

    def pack(self, fmt: str, *values: object) -> Builder:
        self.parts.append(struct.pack(">" + fmt, *values))
        return self

    def bytes(self) -> bytes:
        return b"".join(self.parts)


def status(ident: str, dial_hz: int, mode: str, full: bool = True) -> bytes:
    message = (Builder(1, ident).pack("Q", dial_hz).utf8(mode).utf8("").utf8("").utf8(mode)
               .pack("??", False, False))
    if full:
        (message.pack("?II", False, 1500, 1500).utf8("K1ABC").utf8("FN42").utf8("").pack("?", False)
         .utf8(None).pack("?BII", False, 0, 0xFFFFFFFF, 0xFFFFFFFF).utf8("Default"))
    return message.bytes()


def decode(ident: str, time_ms: int, snr: int, delta_time: float, delta_hz: int, mode: str, text: str,
           low_confidence: bool = False, off_air: bool = False, schema: int = 3, old: bool = False,
           new: bool = True) -> bytes:
    message = (Builder(2, ident, schema).pack("?IidI", new, time_ms, snr, delta_time, delta_hz)
               .utf8(mode).utf8(text))
    if not old:
        message.pack("??", low_confidence, off_air)
    return message.bytes()


def wspr_decode(ident: str, time_ms: int, snr: int, frequency_hz: int, callsign: str, grid: str,
                power: int) -> bytes:
    return (Builder(10, ident).pack("?IidQi", True, time_ms, snr, 0.5, frequency_hz, -1)
            .utf8(callsign).utf8(grid).pack("i?", power, False).bytes())


def hms(hour: int, minute: int, second: int) -> int:
    return ((hour * 60 + minute) * 60 + second) * 1000

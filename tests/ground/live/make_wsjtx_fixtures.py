#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Writes the WSJT-X datagrams the listener's tests send, with Qt's own
QDataStream (Debian's python3-pyqt5), field by field as WSJT-X's
NetworkMessage::Builder and MessageClient write them: big-endian, stream
version Qt_5_4 for schema 3 (Qt_5_2 for schema 2), utf8 fields as
QByteArray. The tests read only the file this writes; they never need Qt.

    tests/ground/live/make_wsjtx_fixtures.py [FILE]

writes tests/ground/live/fixtures/wsjtx_datagrams.txt, or FILE to compare:
one datagram a line, its name, a space and its bytes in hexadecimal.
"""

from __future__ import annotations

import os
import sys

from PyQt5.QtCore import QByteArray, QDataStream, QIODevice, QTime

MAGIC = 0xADBCCBDA
VERSIONS = {2: QDataStream.Qt_5_2, 3: QDataStream.Qt_5_4, 4: QDataStream.Qt_5_6}


class Builder:
    """The header and the fields of one message."""

    def __init__(self, kind: int, ident: str, schema: int = 3) -> None:
        self.data = QByteArray()
        self.stream = QDataStream(self.data, QIODevice.WriteOnly)
        self.stream.setVersion(VERSIONS[schema])
        self.stream.writeUInt32(MAGIC)
        self.stream.writeUInt32(schema)
        self.stream.writeUInt32(kind)
        self.utf8(ident)

    def utf8(self, text: str | None) -> Builder:
        # WSJT-X writes QString::toUtf8(): a null string gives a null array.
        self.stream << (QByteArray() if text is None else QByteArray(text.encode("utf-8")))
        return self

    def boolean(self, value: bool) -> Builder:
        self.stream.writeBool(value)
        return self

    def u8(self, value: int) -> Builder:
        self.stream.writeUInt8(value)
        return self

    def u32(self, value: int) -> Builder:
        self.stream.writeUInt32(value)
        return self

    def i32(self, value: int) -> Builder:
        self.stream.writeInt32(value)
        return self

    def u64(self, value: int) -> Builder:
        self.stream.writeUInt64(value)
        return self

    def double(self, value: float) -> Builder:
        self.stream.writeDouble(value)
        return self

    def time(self, hour: int, minute: int, second: int) -> Builder:
        self.stream << QTime(hour, minute, second)
        return self

    def bytes(self) -> bytes:
        return bytes(self.data)


def status(ident: str, dial_hz: int, mode: str, full: bool = True) -> Builder:
    message = (Builder(1, ident).u64(dial_hz).utf8(mode).utf8("").utf8("").utf8(mode)
               .boolean(False).boolean(False))
    if full:
        # What WSJT-X 2.6 adds after Transmitting.
        (message.boolean(False).u32(1500).u32(1500).utf8("K1ABC").utf8("FN42").utf8("").boolean(False)
         .utf8(None).boolean(False).u8(0).u32(0xFFFFFFFF).u32(0xFFFFFFFF).utf8("Default"))
    return message


def decode(ident: str, hms: tuple[int, int, int], snr: int, delta_time: float, delta_hz: int, mode: str,
           text: str, low_confidence: bool = False, off_air: bool = False, schema: int = 3,
           old: bool = False) -> Builder:
    message = (Builder(2, ident, schema).boolean(True).time(*hms).i32(snr).double(delta_time).u32(delta_hz)
               .utf8(mode).utf8(text))
    if not old:
        message.boolean(low_confidence).boolean(off_air)
    return message


def wspr_decode(ident: str, hms: tuple[int, int, int], snr: int, frequency_hz: int, callsign: str, grid: str,
                power: int) -> Builder:
    return (Builder(10, ident).boolean(True).time(*hms).i32(snr).double(0.5).u64(frequency_hz).i32(-1)
            .utf8(callsign).utf8(grid).i32(power).boolean(False))


FT4 = "WSJT-X"
JT9 = "WSJT-X - JT9"
WSPR = "WSJT-X - WSPR"

# Frames of the test schemas' records (tolvek-ground pack): ft4_tracker and
# jt9_tracker with latitude_e4=523460 longitude_e4=-12340 altitude_m=12000
# temperature_c=-40 voltage_mv=3300 counter=7; examples/tracker.json with
# those and speed_kmh=50 satellites=9 gps_fix=true phase=float.
DATAGRAMS = {
    "status": status(FT4, 14_080_000, "FT4"),
    "status_jt9_old": status(JT9, 14_078_000, "JT9", full=False),
    "ft4_frame0": decode(FT4, (12, 0, 0), -12, 0.2, 1500, "+", "CQ 4N0KDCBRJP"),
    # Frame 1 as an a priori decode, annotated past the message's columns.
    "ft4_frame1": decode(FT4, (12, 0, 7), -14, 0.3, 1501, "+", "CQ 4N1DCWPBIW                         a1"),
    "ft4_frame2": decode(FT4, (12, 0, 15), -11, 0.2, 1500, "+", "CQ 4N2AAAAAPU"),
    "ft4_other": decode(FT4, (12, 0, 7), -3, 0.1, 912, "+", "CQ DL1ABC JO62"),
    # Frames of another record (counter=8), which these must not bring in.
    "ft4_low_confidence": decode(FT4, (12, 0, 7), -23, 0.2, 1502, "+", "CQ 4N1DOEGOBI", low_confidence=True),
    "ft4_off_air": decode(FT4, (12, 0, 15), -9, 0.2, 1499, "+", "CQ 4N2AAAAACK", off_air=True),
    "ft8_decode": decode(FT4, (12, 0, 15), -5, 0.1, 1500, "~", "CQ 4N2AAAAACK"),
    "ft4_schema2": decode(FT4, (12, 0, 22), -15, 0.2, 1800, "+", "K1ABC DL1ABC -15", schema=2),
    "jt9_frame0": decode(JT9, (12, 10, 0), -18, 0.6, 1200, "@", "AF5ZY88V4+PH1", old=True),
    "jt9_frame1": decode(JT9, (12, 11, 0), -19, 0.5, 1201, "@", "AAAAAAAAAAAL0", old=True),
    "wspr_frame0": wspr_decode(WSPR, (12, 4, 0), -21, 14_097_061, "026MRV", "LH83", 53),
    "wspr_frame1": wspr_decode(WSPR, (12, 6, 0), -22, 14_097_062, "124LLL", "AI31", 27),
    "wspr_frame2": wspr_decode(WSPR, (12, 8, 0), -20, 14_097_061, "Q00AAA", "AM85", 43),
    "heartbeat": Builder(0, FT4).u32(3).utf8("2.6.1").utf8(""),
    "clear": Builder(3, FT4),
    "newer_schema": decode(FT4, (12, 0, 0), -12, 0.2, 1500, "+", "CQ 4N0KDCBRJP", schema=4),
}


def main() -> int:
    here = os.path.dirname(os.path.abspath(__file__))
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "fixtures", "wsjtx_datagrams.txt")
    with open(path, "w", encoding="ascii", newline="\n") as out:
        for name, message in DATAGRAMS.items():
            out.write(f"{name} {message.bytes().hex()}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())

# SPDX-License-Identifier: MIT
"""The datagram reader against bytes Qt wrote, and against broken ones."""

from __future__ import annotations

import math
import struct
import unittest

from tolvek_ground.live.clock import time_of_day
from tolvek_ground.spots.wsjtx_text import decoded_text
from tolvek_ground.live.messages import (
    BadDatagram, Clear, Decode, Ignored, Status, WsprDecode, read_message)

import wsjtx_datagrams as w

FIXTURES = w.fixtures()


class QtBytesTest(unittest.TestCase):
    def test_the_test_encoder_writes_what_qt_writes(self) -> None:
        cases = {
            "status": w.status("WSJT-X", 14_080_000, "FT4"),
            "status_jt9_old": w.status("WSJT-X - JT9", 14_078_000, "JT9", full=False),
            "ft4_frame0": w.decode("WSJT-X", w.hms(12, 0, 0), -12, 0.2, 1500, "+", "CQ 4N0KDCBRJP"),
            "ft4_off_air": w.decode("WSJT-X", w.hms(12, 0, 15), -9, 0.2, 1499, "+", "CQ 4N2AAAAACK", off_air=True),
            "ft4_schema2": w.decode("WSJT-X", w.hms(12, 0, 22), -15, 0.2, 1800, "+", "K1ABC DL1ABC -15", schema=2),
            "jt9_frame0": w.decode("WSJT-X - JT9", w.hms(12, 10, 0), -18, 0.6, 1200, "@", "AF5ZY88V4+PH1", old=True),
            "wspr_frame0": w.wspr_decode("WSJT-X - WSPR", w.hms(12, 4, 0), -21, 14_097_061, "026MRV", "LH83", 53),
        }
        for name, data in cases.items():
            with self.subTest(name):
                self.assertEqual(data.hex(), FIXTURES[name].hex())

    def test_messages_read_back_as_written(self) -> None:
        cases = {
            "status": Status("WSJT-X", 14_080_000, "FT4", False, "K1ABC", "FN42"),
            "status_jt9_old": Status("WSJT-X - JT9", 14_078_000, "JT9", False),
            "ft4_frame0": Decode("WSJT-X", True, 43_200_000, -12, 0.2, 1500, "+", "CQ 4N0KDCBRJP"),
            "ft4_low_confidence": Decode("WSJT-X", True, 43_207_000, -23, 0.2, 1502, "+", "CQ 4N1DOEGOBI",
                                         low_confidence=True),
            "ft4_off_air": Decode("WSJT-X", True, 43_215_000, -9, 0.2, 1499, "+", "CQ 4N2AAAAACK", off_air=True),
            "ft4_schema2": Decode("WSJT-X", True, 43_222_000, -15, 0.2, 1800, "+", "K1ABC DL1ABC -15"),
            "jt9_frame1": Decode("WSJT-X - JT9", True, 43_860_000, -19, 0.5, 1201, "@", "AAAAAAAAAAAL0"),
            "wspr_frame2": WsprDecode("WSJT-X - WSPR", True, 43_680_000, -20, 0.5, 14_097_061, -1, "Q00AAA",
                                      "AM85", 43),
            "clear": Clear("WSJT-X"),
            "heartbeat": Ignored("heartbeat"),
            "newer_schema": Ignored("newer schema"),
        }
        for name, expected in cases.items():
            with self.subTest(name):
                self.assertEqual(read_message(FIXTURES[name]), expected)

    def test_a_cut_datagram_is_refused_or_read_as_an_older_layout(self) -> None:
        # Every prefix of every message: a cut inside a field is refused; a
        # cut between fields is refused before the fields a decode needs,
        # and read without the later ones (an older version's layout).
        for name, data in FIXTURES.items():
            whole = read_message(data)
            for size in range(len(data)):
                with self.subTest(name, size=size):
                    try:
                        part = read_message(data[:size])
                    except BadDatagram:
                        continue
                    self.assertEqual(type(part), type(whole))
                    if isinstance(part, (Decode, WsprDecode)):
                        self.assertEqual(part.message if isinstance(part, Decode) else part.power_dbm,
                                         whole.message if isinstance(whole, Decode) else whole.power_dbm)
                    if isinstance(part, Status):
                        self.assertEqual(part.dial_hz, whole.dial_hz)


def _decode(**change: object) -> bytes:
    fields = dict(new=True, time=43_200_000, snr=-12, dt=0.2, df=1500, mode="+", text="CQ 4N0KDCBRJP")
    fields.update(change)
    return w.decode("WSJT-X", fields["time"], fields["snr"], fields["dt"], fields["df"], fields["mode"],
                    fields["text"])


class BrokenDatagramTest(unittest.TestCase):
    def test_each_fault_is_refused_with_its_reason(self) -> None:
        frame0 = FIXTURES["ft4_frame0"]
        id_end = 12 + 4 + len("WSJT-X")
        cases = [
            (b"", "too short"),
            (b"\xad\xbc\xcb\xda\x00\x00\x00\x03\x00\x00\x00", "too short"),
            (b"\xda\xcb\xbc\xad" + frame0[4:], "no magic number"),
            (frame0[:4] + b"\x00\x00\x00\x00" + frame0[8:], "schema 0"),
            (frame0[:12], "truncated message"),
            (frame0[:12] + b"\x00\x00\x00\x07WSJT", "length past the end"),
            (frame0[:12] + b"\xff\xff\xff\xfe", "length past the end"),
            (frame0[:id_end] + b"\x01\x02\x93", "truncated field"),
            (_decode(snr=10**9), "bad snr"),
            (_decode(snr=-1000), "bad snr"),
            (_decode(time=86_400_000), "bad time"),
            (_decode(time=0xFFFFFFFF), "no time"),
            (_decode(dt=math.nan), "bad delta time"),
            (_decode(dt=math.inf), "bad delta time"),
            (_decode(df=0xFFFFFFFF), "bad audio frequency"),
            # Text that is not UTF-8, put in by hand: the encoder writes only UTF-8.
            (frame0.replace(b"CQ 4N0KDCBRJP", b"CQ 4N0KDC\xffRJP"), "text not UTF-8"),
            (w.status("WSJT-X", 0, "FT4"), "bad frequency"),
            (w.status("WSJT-X", 2**64 - 1, "FT4"), "bad frequency"),
            (w.wspr_decode("W", 0, -20, 0, "026MRV", "LH83", 53), "bad frequency"),
            (w.wspr_decode("W", 0, -20, 2**64 - 1, "026MRV", "LH83", 53), "bad frequency"),
            (w.wspr_decode("W", 0, -20, 14_097_061, "026MRV", "LH83", 10**6), "bad power"),
            (w.decode("W" * 257, 0, -12, 0.2, 1500, "+", "CQ 4N0KDCBRJP"), "Id too long"),
        ]
        for data, reason in cases:
            with self.subTest(reason, data=data[:40].hex()):
                with self.assertRaises(BadDatagram) as caught:
                    read_message(data)
                self.assertEqual(caught.exception.reason, reason)

    def test_other_types_and_trailing_fields_are_not_faults(self) -> None:
        header = struct.pack(">III", w.MAGIC, 3, 99) + b"\x00\x00\x00\x00"
        self.assertEqual(read_message(header), Ignored("unknown type"))
        self.assertEqual(read_message(FIXTURES["ft4_frame0"] + b"\x00" * 9).message, "CQ 4N0KDCBRJP")
        self.assertEqual(read_message(FIXTURES["status"] + b"\x01").dial_hz, 14_080_000)
        # A Clear as a server sends it, with its window byte.
        self.assertEqual(read_message(FIXTURES["clear"] + b"\x02"), Clear("WSJT-X"))


class TimeAndTextTest(unittest.TestCase):
    def test_a_time_of_day_takes_the_date_that_puts_it_nearest_to_now(self) -> None:
        day = 20_000 * 86_400
        cases = [
            # (time of day, now, expected)
            (w.hms(12, 0, 0), day + 12 * 3600 + 5, day + 12 * 3600),
            (w.hms(23, 59, 52), day + 10, day - 8),               # heard before midnight, received after
            (w.hms(0, 0, 3), day - 2, day + 3),                   # the receiving clock a little slow
            (w.hms(0, 0, 0) + 999, day + 86_399, day + 86_400),  # milliseconds dropped, as ALL.TXT does
            (w.hms(11, 0, 0), day + 23 * 3600, day + 11 * 3600),
        ]
        for time_ms, now, expected in cases:
            with self.subTest(time_ms=time_ms, now=now):
                self.assertEqual(time_of_day(time_ms, now), expected)

    def test_annotations_come_off_but_never_a_frames_own_characters(self) -> None:
        cases = [
            ("CQ 4N0KDCBRJP", "CQ 4N0KDCBRJP"),
            ("  CQ 4N0KDCBRJP                        ", "CQ 4N0KDCBRJP"),
            ("CQ 4N0KDCBRJP                         a1", "CQ 4N0KDCBRJP"),
            ("CQ 4N0KDCBRJP                        ? a3", "CQ 4N0KDCBRJP"),
            ("AF5ZY88V4+PH1        ?", "AF5ZY88V4+PH1"),
            ("AF5ZY88V4 P ?", "AF5ZY88V4 P ?"),                 # a JT9 frame ending in "?"
            ("CQ 4N0KDCBRJP DL1ABC", "CQ 4N0KDCBRJP DL1ABC"),  # another message, kept whole
            ("CQ 4N0KDCBRJPX a1", "CQ 4N0KDCBRJPX a1"),
        ]
        for message, expected in cases:
            with self.subTest(message):
                self.assertEqual(decoded_text(message)[0], expected)


if __name__ == "__main__":
    unittest.main()

# SPDX-License-Identifier: MIT
"""Three flights in one database, a WSPR one, an FT4 one and a second WSPR
one of the first's schema under a flight key of its own: an ingest of a
wsprnet archive and WSJT-X's ALL.TXT, ``listen`` on one UDP port and
``subscribe`` (Debian's mosquitto on loopback), each record under its own
flight, none under another's."""

from __future__ import annotations

import json
import math
import os
import sys
import tempfile
import time
import unittest

import framedecode

HERE = os.path.dirname(os.path.abspath(__file__))
LIVE = os.path.join(HERE, "..", "live")
sys.path.insert(0, LIVE)

import wsjtx_datagrams as w                                           # noqa: E402
from listener import Listener, program                                # noqa: E402
from local_mosquitto import Mosquitto, Publisher, report              # noqa: E402
from subscriber import Subscriber                                     # noqa: E402
from tolvek_ground.records import Schema                              # noqa: E402

WSPR = Schema.load(w.WSPR_SCHEMA)
SECOND = Schema.from_dict({**WSPR.definition, "flight": "VK3ABC-12"})
FT4 = Schema.load(w.FT4_SCHEMA)
SECOND_VALUES = dict(w.WSPR_VALUES, counter=8, altitude_m=9000)
# 2027-01-15: the archive's and ALL.TXT's day; the live runs hear today's slots.
DAY = 1_800_000_000 - 8 * 3600
TODAY = int(time.time() // 86_400) * 86_400
RECEIVERS = (("DL1ABC", "JO62qm"), ("K1XYZ", "FN42hk"))
FT4_SLOT = 7.5


def wsprnet_lines() -> list[str]:
    """Both WSPR balloons' records at 12:04, 70 Hz apart, each frame heard by every receiver."""
    lines = []
    for schema, values, audio in ((WSPR, w.WSPR_VALUES, 1461), (SECOND, SECOND_VALUES, 1531)):
        for position, frame in enumerate(schema.encode(values)):
            start = DAY + 12 * 3600 + 4 * 60 + 120 * position
            callsign, locator, power = framedecode.wspr_message(frame)
            for number, (reporter, grid) in enumerate(RECEIVERS):
                mhz = (14_095_600 + audio + number) / 1e6
                lines.append(f"{9000 + len(lines)},{start},{reporter},{grid},-20,{mhz:.6f},"
                             f"{callsign},{locator},{power},0,5000,90,14,2.6.1,0")
    return lines


def all_txt_lines() -> list[str]:
    """The FT4 balloon's record at 12:00:00 as WSJT-X's ALL.TXT has it."""
    return [f"270115_1200{int(FT4_SLOT * position):02d}    14.080 Rx FT4    -12  0.2 {1500 + position} {frame}"
            for position, frame in enumerate(w.FT4_FRAMES)]


class ThreeFlightsTest(unittest.TestCase):
    def setUp(self) -> None:
        self._folder = tempfile.TemporaryDirectory()
        self.folder = self._folder.name
        self.database = os.path.join(self.folder, "station.db")
        self.second = os.path.join(self.folder, "second.json")
        with open(self.second, "w", encoding="utf-8") as out:
            json.dump(SECOND.definition, out)
        for schema in (w.WSPR_SCHEMA, w.FT4_SCHEMA, self.second):
            added = program("flight", "add", "--db", self.database, "--schema", schema)
            self.assertEqual(added.returncode, 0, added.stderr)

    def tearDown(self) -> None:
        self._folder.cleanup()

    def stored(self, flight: str, since: float, until: float) -> list[tuple]:
        done = program("records", "--db", self.database, "--schema", flight, "--since", str(since),
                       "--until", str(until))
        self.assertEqual(done.returncode, 0, done.stderr)
        return [self.essence(json.loads(line)) for line in done.stdout.splitlines()]

    @staticmethod
    def essence(record: dict) -> tuple:
        return record["schema"], record["status"], record["fields"].get("counter")

    def assert_own(self, flights: dict[str, tuple], since: float, until: float) -> None:
        """Each flight's complete records are its own alone."""
        for flight, expected in flights.items():
            with self.subTest(flight=flight):
                complete = [record for record in self.stored(flight, since, until) if record[1] == "complete"]
                self.assertEqual(complete, [expected])

    def test_ingest_listen_and_subscribe(self) -> None:
        archive = os.path.join(self.folder, "wsprspots.csv")
        all_txt = os.path.join(self.folder, "ALL.TXT")
        for path, lines in ((archive, wsprnet_lines()), (all_txt, all_txt_lines())):
            with open(path, "w", encoding="utf-8") as out:
                out.writelines(line + "\n" for line in lines)
        done = program("ingest", "--db", self.database, archive, all_txt)     # every flight of the database
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr.count(b"lines read,"), 3, done.stderr)   # each source once, and the total
        day = (DAY, DAY + 86_400)
        self.assert_own({"tracker": ("tracker", "complete", 7), "VK3ABC-12": ("VK3ABC-12", "complete", 8),
                         "ft4_tracker": ("ft4_tracker", "complete", 7)}, *day)

        # Today's slots, from one UDP port: WSJT-X's FT4 and WSPR decodes, the
        # second balloon's 70 Hz above the first's.
        second = [w.wspr_decode("WSJT-X", w.hms(12, 4 + 2 * position, 0), -20, 14_097_131 + position,
                                *framedecode.wspr_message(frame))
                  for position, frame in enumerate(SECOND.encode(SECOND_VALUES))]
        fixtures = w.fixtures()
        with Listener(w.WSPR_SCHEMA, self.database, "--schema", w.FT4_SCHEMA, "--schema", self.second,
                      "--grace", "3600", clock=TODAY + 12.5 * 3600) as listener:
            listener.send([fixtures[name] for name in ("status", "ft4_frame0", "ft4_frame1", "ft4_frame2",
                                                       "wspr_frame0", "wspr_frame1", "wspr_frame2")] + second)
            printed = listener.records(3)
            status, rest, stderr = listener.stop()
        self.assertEqual((status, rest), (0, []), stderr)
        self.assertEqual(sorted(self.essence(record) for record in printed),
                         [("VK3ABC-12", "complete", 8), ("ft4_tracker", "complete", 7), ("tracker", "complete", 7)])
        self.assertIn("listen: records of tracker (wspr), ft4_tracker (ft4), VK3ABC-12 (wspr) from", stderr)
        today = (TODAY, TODAY + 86_400)
        self.assert_own({"tracker": ("tracker", "complete", 7), "VK3ABC-12": ("VK3ABC-12", "complete", 8),
                         "ft4_tracker": ("ft4_tracker", "complete", 7)}, *today)

        # PSK Reporter's FT4 feed, for the database's FT4 flight alone.
        slot = int((time.time() - 120) // FT4_SLOT)
        with Mosquitto() as broker, Subscriber(None, self.database, broker.port) as run:
            run.wait_for(r"^subscribe: subscribed to ")
            feed = Publisher(broker.port)
            for position, frame in enumerate(w.FT4_FRAMES_COUNTER_8):
                start = math.floor((slot + position) * FT4_SLOT)
                feed.publish(report(frame, "DL1ABC", "JO62qm", 14_081_500 + position, -12, start + 7, sent=start))
            feed.close()
            [record] = run.records(1)
            status, rest, stderr = run.stop()
        self.assertEqual((status, rest), (0, []), stderr)
        self.assertEqual(self.essence(record), ("ft4_tracker", "complete", 8))
        self.assertIn("records of ft4_tracker (ft4) from", stderr)
        now = (slot * FT4_SLOT - 1, slot * FT4_SLOT + 60)
        self.assertEqual(self.stored("ft4_tracker", *now), [("ft4_tracker", "complete", 8)])
        self.assertEqual(self.stored("tracker", *now) + self.stored("VK3ABC-12", *now), [])


if __name__ == "__main__":
    unittest.main()

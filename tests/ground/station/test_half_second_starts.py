# SPDX-License-Identifier: MIT
"""FT4's slots start at half seconds: a record keeps its exact start, printed
and compared as it is, not rounded to the second before it."""

from __future__ import annotations

import datetime
import json
import os
import tempfile
import unittest

import station_fixture as fixture
from tolvek_ground.records import Schema

SCHEMA_PATH = os.path.join(fixture.ROOT, "tests", "ground", "live", "ft4_tracker.json")
SCHEMA = Schema.load(SCHEMA_PATH)
VALUES = {"latitude_e4": 523460, "longitude_e4": -12340, "altitude_m": 12000, "temperature_c": -40,
          "voltage_mv": 3300, "counter": 7}
# An odd slot of 7.5 s starts at a half second: 2026-12-25T09:11:37.5Z.
SLOT = 239_758_653
START = SLOT * 7.5


def all_txt_line(slot: int, frame: str) -> str:
    """An ALL.TXT line as WSJT-X writes it: the slot's start cut to the second."""
    stamp = datetime.datetime.fromtimestamp(slot * 7.5 // 1, datetime.timezone.utc).strftime("%y%m%d_%H%M%S")
    return f"{stamp}    14.080 Rx FT4    -12  0.2 1234 {frame}"


class HalfSecondStartTest(unittest.TestCase):
    def test_the_start_is_the_slots_own(self) -> None:
        self.assertEqual(START % 1, 0.5)
        frames = SCHEMA.encode(VALUES)
        with tempfile.TemporaryDirectory() as folder:
            spots = fixture.write(os.path.join(folder, "ALL.TXT"),
                                  [all_txt_line(SLOT + position, frame) for position, frame in enumerate(frames)])
            decoded = fixture.run("decode", "--schema", SCHEMA_PATH, spots)
            self.assertEqual(decoded.returncode, 0, decoded.stderr)
            (record,) = [json.loads(line) for line in decoded.stdout.splitlines()]
            self.assertEqual((record["start"], record["status"]), ("2026-12-25T09:11:37.5Z", "complete"))
            database = os.path.join(folder, "station.db")
            self.assertEqual(fixture.run("ingest", "--schema", SCHEMA_PATH, "--db", database, spots).returncode, 0)
            cases = [
                (("--since", "2026-12-25T09:11:37.2Z"), 1),
                (("--since", "2026-12-25T09:11:37.5Z"), 1),
                (("--since", "2026-12-25T09:11:37.6Z"), 0),
                (("--until", "2026-12-25T09:11:37.5Z"), 0),
                (("--until", "2026-12-25T09:11:37.6Z"), 1),
                (("--since", str(START - 0.25), "--until", str(START + 0.25)), 1),
            ]
            for args, count in cases:
                with self.subTest(args):
                    shown = fixture.run("records", "--db", database, *args)
                    self.assertEqual(shown.returncode, 0, shown.stderr)
                    lines = shown.stdout.splitlines()
                    self.assertEqual(len(lines), count)
                    if lines:
                        self.assertEqual(json.loads(lines[0])["start"], "2026-12-25T09:11:37.5Z")
            as_csv = fixture.run("records", "--db", database, "--output", "csv")
            self.assertIn(b"\n2026-12-25T09:11:37.5Z,ft4_tracker,ft4,complete,", as_csv.stdout)


if __name__ == "__main__":
    unittest.main()

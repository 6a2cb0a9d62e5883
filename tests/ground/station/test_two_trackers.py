# SPDX-License-Identifier: MIT
"""Two trackers of one schema without a flight key, some 580 km apart:
their records are one flight to the station, and every reader marks the
other tracker's as implausible jumps and leaves them off the track. The
spots are two receivers' ALL_WSPR.TXT of a rehearsal's first two hours,
with what each tracker sent."""

from __future__ import annotations

import json
import os
import tempfile
import unittest

import station_fixture as fixture

FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "two-trackers")


def sent(name: str) -> set[str]:
    with open(os.path.join(FIXTURE, name), encoding="utf-8") as log:
        return {line.split("\t")[1].strip() for line in log if "\t" in line}


class TwoTrackersTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls) -> None:
        cls._folder = tempfile.TemporaryDirectory()
        cls.database = os.path.join(cls._folder.name, "station.db")
        files = [os.path.join(FIXTURE, receiver, "ALL_WSPR.TXT") for receiver in ("DL1RX", "G4RX")]
        result = fixture.ingest(cls.database, *files)
        assert result.returncode == 0, result.stderr
        cls.sent = {"ours": sent("ours.log"), "theirs": sent("theirs.log")}

    @classmethod
    def tearDownClass(cls) -> None:
        cls._folder.cleanup()

    def run_ok(self, *args: str):
        result = fixture.run(*args)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result

    def whose(self, frames: list) -> str:
        for tracker, texts in self.sent.items():
            if set(frames) <= texts:
                return tracker
        self.fail(f"frames neither tracker sent: {frames}")

    def test_one_trackers_records_are_all_marked_and_none_of_the_others(self) -> None:
        records = [json.loads(line) for line in self.run_ok("records", "--db", self.database).stdout.splitlines()]
        self.assertEqual(len(records), 24)
        by_tracker: dict[str, set] = {"ours": set(), "theirs": set()}
        for record in records:
            self.assertEqual((record["status"], record["ambiguous"]), ("complete", False))
            by_tracker[self.whose(record["frames"])].add(record["mark"] is not None)
        # Equally heard, the track follows one of them whole; the other's every record is marked.
        self.assertEqual(sorted(map(sorted, by_tracker.values())), [[False], [True]])
        marks = [record["mark"] for record in records if record["mark"]]
        self.assertEqual(len(marks), 12)
        for mark in marks:
            self.assertRegex(mark, r"\Aimplausible jump: 5\d\d km from the track's record in the same slot")
        # The marks do not depend on the span read.
        later = [json.loads(line) for line in self.run_ok(
            "records", "--db", self.database, "--since", records[12]["start"]).stdout.splitlines()]
        self.assertEqual([r["mark"] for r in later], [r["mark"] for r in records[12:]])

    def test_exports_and_uploads_leave_them_off_the_track(self) -> None:
        geojson = json.loads(self.run_ok("export", "--db", self.database, "--format", "geojson").stdout)
        line = [f for f in geojson["features"] if f["geometry"]["type"] == "LineString"]
        self.assertEqual(len(line), 1)
        self.assertEqual(len(line[0]["geometry"]["coordinates"]), 12)
        points = [f for f in geojson["features"] if f["geometry"]["type"] == "Point"]
        self.assertEqual(sum(f["properties"]["mark"] is not None for f in points), 12)
        kept = {tuple(f["geometry"]["coordinates"][:2]) for f in points if f["properties"]["mark"] is None}
        self.assertEqual(kept, {tuple(c[:2]) for c in line[0]["geometry"]["coordinates"]})

        gpx = self.run_ok("export", "--db", self.database, "--format", "gpx").stdout.decode()
        self.assertEqual((gpx.count("<wpt "), gpx.count("<trkpt ")), (12, 12))
        self.assertLess(gpx.rindex("<wpt "), gpx.index("<trk>"))

        upload = self.run_ok("upload", "sondehub", "--db", self.database, "--schema", "tracker",
                             "--payload-callsign", "TEST-1", "--station", "N0CALL", "--dry-run")
        packets = [packet for line in upload.stdout.splitlines() for packet in json.loads(line)]
        self.assertEqual(len({packet["datetime"] for packet in packets}), 12)
        self.assertIn("left out: 12 records off the flight's track (implausible jumps)", upload.stderr.decode())
        # Every packet is of the track's tracker: one place, not two 580 km apart.
        self.assertLess(max(p["lat"] for p in packets) - min(p["lat"] for p in packets), 1.0)


if __name__ == "__main__":
    unittest.main()

# SPDX-License-Identifier: MIT
"""The page of two trackers of one schema without a flight key, some 580 km
apart (a rehearsal's spot files): the map and the plots follow one track,
and the table lists the other tracker's records with why they are off it."""

from __future__ import annotations

import json
import os
import subprocess
import sys
import tempfile
import unittest

from served import Served
from served_page import ServedPage

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
FILES = [os.path.join(ROOT, "tests", "ground", "station", "fixtures", "two-trackers", receiver, "ALL_WSPR.TXT")
         for receiver in ("DL1RX", "G4RX")]


class MarkedRecordsPageTest(ServedPage, unittest.TestCase):
    @classmethod
    def make_database(cls, folder: str):
        database = os.path.join(folder, "station.db")
        done = subprocess.run([sys.executable, "-m", "tolvek_ground", "ingest", "--schema",
                               os.path.join(ROOT, "examples", "tracker.json"), "--db", database, *FILES],
                              capture_output=True, timeout=120)
        assert done.returncode == 0, done.stderr
        return database, None

    def test_the_track_joins_one_tracker_and_the_table_says_why_the_others_are_off_it(self) -> None:
        b = self.browser
        b.open(self.server.url.rstrip("/") + "/flight/tracker")
        self.assertEqual(b.run("return document.querySelectorAll('path.marker').length"), 12)
        # The line lies among the markers: it never runs to the other tracker's place.
        box = ("const boxes = [...document.querySelectorAll(arguments[0])].map(p => p.getBoundingClientRect());"
               "return [Math.min(...boxes.map(r => r.left)), Math.min(...boxes.map(r => r.top)),"
               " Math.max(...boxes.map(r => r.right)), Math.max(...boxes.map(r => r.bottom))]")
        track, markers = b.run(box, "path.track"), b.run(box, "path.marker")
        self.assertGreater(track[2] - track[0] + track[3] - track[1], 0)
        for edge, (line, marker) in enumerate(zip(track, markers)):
            self.assertLessEqual(abs(line - marker), 12, (edge, track, markers))

        rows = b.run("return [...document.querySelectorAll('#records tbody tr')].map(r => "
                     "[r.classList.contains('marked'), r.querySelector('td.status').textContent,"
                     " r.querySelector('td.reason').textContent])")
        self.assertEqual(len(rows), 24)
        marked = [row for row in rows if row[0]]
        self.assertEqual(len(marked), 12)
        for _, status, reason in marked:
            self.assertEqual(status, "complete (off the track)")
            self.assertRegex(reason, r"\Aimplausible jump: 5\d\d km from the track's record in the same slot")
        self.assertTrue(all(reason == "" for is_marked, _, reason in rows if not is_marked))

        plot = '.plot[data-field="altitude_m"]'
        b.run(f"document.querySelector('{plot}').scrollIntoView({{block: 'center'}})")
        b.wait(lambda: b.run(f"return document.querySelector('{plot}').dataset.drawn") == "yes", what="the plot")
        points = b.run(f"return Chart.getChart(document.querySelector('{plot} canvas')).data.datasets[0].data.length")
        self.assertEqual(points, 12)
        self.assertEqual(b.errors(), [])

    def test_the_overview_places_the_flight_where_its_track_last_was(self) -> None:
        status, _, body = self.server.get("/api/flight?flight=tracker")
        self.assertEqual(status, 200)
        kept = [r for r in json.loads(body)["records"] if r["mark"] is None]
        self.assertEqual(len(kept), 12)
        status, _, body = self.server.get("/api/flights")
        (flight,) = json.loads(body)["flights"]
        self.assertEqual((flight["position"]["start"], flight["position"]["latitude"]),
                         (kept[-1]["start"], kept[-1]["fields"]["latitude_e4"] / 10_000))


def ingest(database: str, schema: str, *files: str) -> None:
    done = subprocess.run([sys.executable, "-m", "tolvek_ground", "ingest", "--schema", schema, "--db", database,
                           *files], capture_output=True, timeout=120)
    assert done.returncode == 0, done.stderr


def records_marks(database: str) -> list[object]:
    """Each record's mark as ``records`` gives it, in its order."""
    done = subprocess.run([sys.executable, "-m", "tolvek_ground", "records", "--db", database],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return [json.loads(line).get("mark") for line in done.stdout.splitlines()]


class MarksAfterAChangeTest(unittest.TestCase):
    """The server keeps each flight's marks between requests: a record
    stored meanwhile must be marked, and the marks stay those of ``records``."""

    def test_the_marks_served_follow_each_record_stored(self) -> None:
        schema = os.path.join(ROOT, "examples", "tracker.json")
        with open(FILES[0]) as spots:
            lines = spots.readlines()
        with tempfile.TemporaryDirectory(prefix="tolvek-marks-") as folder:
            first, rest = (os.path.join(folder, part, "ALL_WSPR.TXT") for part in ("first", "rest"))
            for path, part in ((first, lines[:len(lines) // 2]), (rest, lines[len(lines) // 2:])):
                os.makedirs(os.path.dirname(path))
                with open(path, "w") as out:
                    out.writelines(part)
            database = os.path.join(folder, "station.db")
            ingest(database, schema, first)
            with Served(database) as server:
                seen = []
                for step in range(2):
                    for path in ("/api/flights", "/api/flight?flight=tracker&since=0"):
                        status, _, body = server.get(path)
                        self.assertEqual(status, 200, body)
                    served = [record["mark"] for record in json.loads(body)["records"]]
                    self.assertEqual(served, records_marks(database))
                    seen.append(served)
                    if step == 0:
                        ingest(database, schema, rest, FILES[1])
            self.assertGreater(sum(mark is not None for mark in seen[1]), sum(mark is not None for mark in seen[0]))


if __name__ == "__main__":
    unittest.main()

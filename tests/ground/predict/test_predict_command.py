# SPDX-License-Identifier: MIT
"""``predict`` from a station database: the flight of the page's tests
(across 180° at 35°S, ingested from a wsprnet archive file), GRIB2 files
of a run covering its latest record, and the three outputs; and the
refusals, each with status 2, a message and nothing on standard output."""

from __future__ import annotations

import json
import math
import os
import shutil
import sqlite3
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ElementTree

import geojson

from gfs_grib import Grid, uniform, write_run
from program import program

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "web"))

import flight_fixture as fixture  # noqa: E402

KML = "{http://www.opengis.net/kml/2.2}"
TRACK = "{http://www.google.com/kml/ext/2.2}"


class PredictCommand(unittest.TestCase):
    @classmethod
    def setUpClass(cls) -> None:
        cls.folder = tempfile.mkdtemp()
        cls.db = os.path.join(cls.folder, "station.sqlite")
        flight = fixture.make_flight()
        # A later record whose position frame was lost: the start is the one before it.
        last = fixture.RECORDS + 1
        slot = flight.slot + last * fixture.SCHEMA.start_every
        frames = fixture.SCHEMA.encode(fixture.values(last))
        flight.lines += fixture.spot_lines(frames, slot, tuple(range(1, len(frames))), spot_id=5000)
        fixture.ingest(cls.db, fixture.write(os.path.join(cls.folder, "spots.csv"), flight.lines))
        cls.number = flight.positioned()[-1]
        cls.expected = flight.expected[cls.number][1]
        cls.start_time = flight.start(cls.number)
        cls.run_start = cls.start_time // 21600 * 21600
        grid = Grid(0.5, 150, -50, -150, -10)
        cls.gfs = write_run(cls.folder, grid, cls.run_start, range(0, 19, 3), lambda hour: uniform(-20.0, 5.0))
        stale = os.path.join(cls.folder, "stale")
        os.mkdir(stale)
        cls.stale = write_run(stale, grid, cls.run_start - 86400, [0, 3], lambda hour: uniform(15.0, 5.0))
        elsewhere = os.path.join(cls.folder, "elsewhere")
        os.mkdir(elsewhere)
        cls.elsewhere = write_run(elsewhere, Grid(0.5, 0, 30, 20, 50), cls.run_start, [0, 3, 6, 9, 12],
                                  lambda hour: uniform(15.0, 5.0))

    @classmethod
    def tearDownClass(cls) -> None:
        shutil.rmtree(cls.folder)

    def predict(self, *args: str):
        return program("predict", "--db", self.db, "--gfs", *self.gfs, "--hours", "12", *args)

    def test_geojson_holds_the_fan_from_the_latest_record_with_a_position(self) -> None:
        done = self.predict()
        self.assertEqual(done.returncode, 0, done.stderr)
        collection = geojson.loads(done.stdout)
        self.assertTrue(collection.is_valid, collection.errors())
        start, *lines = collection["features"]
        latitude, longitude = self.expected["latitude_e4"] / 1e4, self.expected["longitude_e4"] / 1e4
        altitude = float(self.expected["altitude_m"])
        self.assertEqual(start["geometry"]["coordinates"], [longitude, latitude, altitude])
        self.assertEqual(len(lines), 21)
        self.assertEqual([line["properties"]["altitude"] for line in lines],
                         [altitude - 1000 + 100 * i for i in range(21)])
        centre = [line for line in lines if line["properties"]["centre"]]
        self.assertEqual(len(centre), 1)
        self.assertEqual(centre[0]["properties"]["altitude"], altitude)
        for line in lines:
            geometry, properties = line["geometry"], line["properties"]
            pieces = geometry["coordinates"] if geometry["type"] == "MultiLineString" else [geometry["coordinates"]]
            times = properties["times"] if geometry["type"] == "MultiLineString" else [properties["times"]]
            self.assertEqual([len(p) for p in pieces], [len(t) for t in times])
            self.assertEqual(pieces[0][0][:2], [longitude, latitude])
            self.assertEqual(times[0][0], fixture_time(self.start_time))
            self.assertEqual(times[-1][-1], fixture_time(self.start_time + 12 * 3600))
            self.assertTrue(all(-180.0 <= c[0] <= 180.0 for piece in pieces for c in piece))
        # 20 m/s west and 5 north for 12 hours from 172.5°W: over 180° (cut there), 216 km north.
        geometry, times = centre[0]["geometry"], centre[0]["properties"]["times"]
        self.assertEqual(geometry["type"], "MultiLineString")
        (*_, west_end), (east_start, *_, end) = geometry["coordinates"]
        self.assertEqual((west_end[0], east_start[0]), (-180.0, 180.0))
        self.assertEqual(west_end[1], east_start[1])
        self.assertEqual(times[0][-1], times[1][0])
        self.assertAlmostEqual(end[1] - latitude, math.degrees(5 * 12 * 3600 / (6_371_008.8 + altitude)), places=4)
        self.assertTrue(170.0 < end[0] < 180.0, end)
        self.assertIn(f"from {fixture.SCHEMA.name}'s record at {fixture_time(self.start_time)}", done.stderr)
        self.assertIn("7 files read", done.stderr)

    def test_kml_and_json_lines_hold_the_same_lines_with_times(self) -> None:
        out = os.path.join(self.folder, "fan.kml")
        done = self.predict("--format", "kml", "-o", out, "--altitudes", "5", "--spread", "400")
        self.assertEqual((done.returncode, done.stdout), (0, ""), done.stderr)
        tracks = ElementTree.parse(out).getroot().iter(f"{TRACK}Track")
        counts = [(len(track.findall(f"{KML}when")), len(track.findall(f"{TRACK}coord"))) for track in tracks]
        self.assertEqual(len(counts), 5)
        self.assertTrue(all(whens == coords > 30 for whens, coords in counts), counts)
        lines = self.predict("--format", "jsonl", "--altitudes", "5", "--spread", "400")
        self.assertEqual(lines.returncode, 0, lines.stderr)
        points = [json.loads(text) for text in lines.stdout.splitlines()]
        self.assertEqual(len(points), sum(whens for whens, _ in counts))
        self.assertEqual(sorted({p["altitude"] for p in points}),
                         [float(self.expected["altitude_m"]) + d for d in (-400, -200, 0, 200, 400)])
        self.assertEqual(set(points[0]), {"altitude", "time", "latitude", "longitude"})

    def test_what_cannot_be_predicted_is_refused_with_status_2(self) -> None:
        html = os.path.join(self.folder, "page.html")
        with open(html, "w") as out:
            out.write("<html>data file is not present</html>\n")
        top = float(self.expected["altitude_m"])
        cases = (
            ("no such database", ["--db", os.path.join(self.folder, "none.sqlite")], "no such database"),
            ("no such flight", ["--flight", "nobody"], "holds no flight named 'nobody'"),
            ("files that are not GRIB", ["--gfs", html], "is not a GRIB file"),
            ("no such file", ["--gfs", os.path.join(self.folder, "none.grib2")], "No such file"),
            ("a run ending before the record", ["--gfs", *self.stale], "before the start"),
            ("a region without the record", ["--gfs", *self.elsewhere], "outside the files' region"),
            ("a fan above the top level", ["--spread", "5000"], f"altitude of {top + 5000:.0f} m lies above"),
            ("an even fan", ["--altitudes", "4"], "odd count"),
            ("no hours", ["--hours", "0"], "hours above 0"),
        )
        for name, args, says in cases:
            with self.subTest(name):
                done = self.predict(*args)
                self.assertEqual((done.returncode, done.stdout), (2, ""), done.stderr)
                self.assertIn(says, done.stderr)
                self.assertTrue(done.stderr.startswith("tolvek-ground"), done.stderr)
                self.assertNotIn("Traceback", done.stderr)


class StoredWithTheFlight(unittest.TestCase):
    """The prediction kept in the database as the flight's latest, for its
    page: one row a flight, replaced by the next; and the flight chosen."""

    def setUp(self) -> None:
        self.folder = tempfile.mkdtemp()
        self.db = os.path.join(self.folder, "station.sqlite")
        flight = fixture.make_flight()
        self.spots = fixture.write(os.path.join(self.folder, "spots.csv"), flight.lines)
        fixture.ingest(self.db, self.spots)
        self.start_time = flight.start(flight.positioned()[-1])
        self.run_start = self.start_time // 21600 * 21600
        self.gfs = write_run(self.folder, Grid(0.5, 150, -50, -150, -10), self.run_start, range(0, 16, 3),
                             lambda hour: uniform(-20.0, 5.0))

    def tearDown(self) -> None:
        shutil.rmtree(self.folder)

    def predict(self, *args: str):
        return program("predict", "--db", self.db, "--gfs", *self.gfs, "--hours", "6", *args)

    def rows(self) -> list[tuple]:
        db = sqlite3.connect(self.db)
        try:
            return db.execute("SELECT flight, made, run, start, spread, prediction FROM predictions").fetchall()
        finally:
            db.close()

    def test_the_latest_prediction_is_kept_with_its_flight(self) -> None:
        began = time.time()
        done = self.predict()
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("stored as tracker's latest prediction", done.stderr)
        [(flight, made, run, start, spread, text)] = self.rows()
        self.assertEqual((flight, run, start, spread), ("tracker", self.run_start, self.start_time, 1000.0))
        self.assertTrue(began <= made <= time.time())
        kept = json.loads(text)
        written = [f for f in geojson.loads(done.stdout)["features"] if f["geometry"]["type"] != "Point"]
        self.assertEqual([line["altitude"] for line in kept["lines"]], [f["properties"]["altitude"] for f in written])
        for line, feature in zip(kept["lines"], written):
            self.assertEqual([fixture_time(t) for t, _, _ in line["points"]], feature["properties"]["times"])
        # The next replaces it; one written elsewhere only leaves it.
        self.assertEqual(self.predict("--spread", "400", "--altitudes", "5").returncode, 0)
        self.assertEqual(self.predict("--spread", "200", "--no-store").returncode, 0)
        [(_, later, _, _, spread, text)] = self.rows()
        self.assertEqual((spread, len(json.loads(text)["lines"])), (400.0, 5))
        self.assertGreaterEqual(later, made)
        # The database stays one the station reads and writes.
        self.assertEqual(program("records", "--db", self.db).returncode, 0)
        fixture.ingest(self.db, self.spots)       # raises unless it succeeds
        self.assertEqual(len(self.rows()), 1)

    def test_several_flights_need_one_named(self) -> None:
        with open(fixture.SCHEMA_PATH, encoding="utf-8") as file:
            other = json.load(file)
        other["name"] = "another_tracker"
        other_path = os.path.join(self.folder, "another.json")
        with open(other_path, "w", encoding="utf-8") as out:
            json.dump(other, out)
        done = program("ingest", "--schema", other_path, "--db", self.db, self.spots)
        self.assertEqual(done.returncode, 0, done.stderr)
        refused = self.predict()
        self.assertEqual((refused.returncode, refused.stdout), (2, ""), refused.stderr)
        self.assertIn("holds 2 flights (another_tracker, tracker): name one with --flight", refused.stderr)
        with sqlite3.connect(self.db) as db:      # nothing kept
            self.assertIsNone(db.execute("SELECT 1 FROM sqlite_master WHERE name = 'predictions'").fetchone())
        self.assertEqual(self.predict("--flight", "tracker", "-o", os.devnull).returncode, 0)
        self.assertEqual([row[0] for row in self.rows()], ["tracker"])


def fixture_time(seconds: float) -> str:
    from tolvek_ground.times import iso_time
    return iso_time(seconds)


if __name__ == "__main__":
    unittest.main()

# SPDX-License-Identifier: MIT
"""A flight's float prediction on its page, in the real browser: stored
by ``predict`` from GRIB2 files ecCodes writes (a wind of 20 m/s west and
5 m/s north over the fixture flight's latest record, at 31.5°S by 180°),
served through ``/api/prediction`` and drawn as a dashed fan beyond the
latest position, with its times, the run's date, the spread, and where
the balloon passes into day and night; a prediction stored again while
the page is open takes its place. The page's CSP holds throughout (no
console error)."""

from __future__ import annotations

import datetime
import json
import math
import os
import subprocess
import sys
import unittest

import flight_fixture as fixture
from served_page import ServedPage
from test_page import sun_elevation

HERE = os.path.dirname(os.path.abspath(__file__))
HOURS = 30
# The run's files are written by another process: with ecCodes loaded in
# this one, the Chromium it starts loses its renderer.
WRITE_RUN = """
import json, sys
sys.path.insert(0, sys.argv[1])
from gfs_grib import Grid, uniform, write_run
folder, run, hours = json.loads(sys.argv[2])
print(json.dumps(write_run(folder, Grid(0.5, 150, -50, -150, -10), run, hours, lambda hour: uniform(-20.0, 5.0))))
"""
EARTH_RADIUS_KM = 6371.0088


def clock(seconds: float) -> str:
    moment = datetime.datetime.fromtimestamp(round(seconds / 60) * 60, datetime.timezone.utc)
    return moment.strftime("%m-%d %H:%MZ")


def place_at(points: list, t: float) -> tuple[float, float]:
    """The place at ``t`` along [t, lat, lon] points, straight between them."""
    for (t0, lat0, lon0), (t1, lat1, lon1) in zip(points, points[1:]):
        if t0 <= t <= t1:
            share = (t - t0) / (t1 - t0)
            return lat0 + share * (lat1 - lat0), lon0 + share * ((lon1 - lon0 + 540) % 360 - 180)
    raise AssertionError(f"{t} lies outside the line")


class PredictionPage(ServedPage, unittest.TestCase):
    @classmethod
    def more(cls, folder: str) -> None:
        last = cls.flight.positioned()[-1]
        cls.start_time = cls.flight.start(last)
        run = cls.start_time // 21600 * 21600
        hours = range(0, int((cls.start_time - run) / 3600) + HOURS + 4, 3)
        written = subprocess.run([sys.executable, "-c", WRITE_RUN, os.path.join(HERE, "..", "predict"),
                                  json.dumps([folder, run, list(hours)])], capture_output=True, text=True, timeout=300)
        if written.returncode != 0:
            raise AssertionError(written.stderr)
        cls.gfs = json.loads(written.stdout)
        cls.run_start = run
        cls.stored = os.path.join(folder, "fan.geojson")
        cls.predict("-o", cls.stored)

    @classmethod
    def predict(cls, *args: str) -> None:
        done = fixture.program("predict", "--db", cls.database, "--gfs", *cls.gfs, "--hours", str(HOURS), *args)
        if done.returncode != 0:
            raise AssertionError(done.stderr.decode())

    def setUp(self) -> None:
        self.browser.open(self.server.url.rstrip("/") + "/flight/tracker")
        self.browser.wait(lambda: self.browser.run("return document.body.dataset.prediction"), what="the prediction")

    def tearDown(self) -> None:
        self.assertEqual(self.browser.errors(), [])

    def served(self) -> dict:
        status, _, body = self.server.get("/api/prediction?flight=tracker")
        self.assertEqual(status, 200, body)
        return json.loads(body)["prediction"]

    def texts(self, selector: str) -> list[str]:
        return self.browser.run(f"return [...document.querySelectorAll('{selector}')].map(n => n.textContent)")

    def test_the_fan_is_dashed_beyond_the_latest_position_with_its_times_and_run(self) -> None:
        b = self.browser
        prediction = self.served()
        # What the page reads is what the command wrote.
        with open(self.stored, encoding="utf-8") as file:
            written = [f for f in json.load(file)["features"] if f["geometry"]["type"] != "Point"]
        self.assertEqual(len(prediction["lines"]), 21)
        for line, feature in zip(prediction["lines"], written):
            self.assertEqual(line["altitude"], feature["properties"]["altitude"])
            self.assertEqual(line["centre"], feature["properties"]["centre"])
            pieces = feature["geometry"]["coordinates"]
            ends = (pieces[-1][-1] if feature["geometry"]["type"] == "MultiLineString" else pieces[-1])[:2]
            self.assertEqual([round(v, 6) for v in line["points"][-1][:0:-1]], ends)
        self.assertEqual(prediction["start"]["time"], self.start_time)
        self.assertEqual((prediction["run"], prediction["spread"]), (self.run_start, 1000.0))

        paths = b.run("return [...document.querySelectorAll('path.prediction')].map(p => "
                      "[p.dataset.altitude, p.classList.contains('centre'), getComputedStyle(p).strokeDasharray])")
        self.assertEqual(len(paths), 21)
        self.assertEqual([float(a) for a, centre, _ in paths if centre], [prediction["start"]["altitude"]])
        self.assertTrue(all(dashes not in ("", "none") for _, _, dashes in paths), paths)
        # The fan begins at the latest marker and goes on west of it.
        latest = b.run("const r = document.querySelector('path.marker.latest').getBoundingClientRect();"
                       "return [r.left + r.width / 2, r.top + r.height / 2]")
        centre = b.run("const p = document.querySelector('path.prediction.centre');"
                       "const l = p.getTotalLength(); const a = p.getPointAtLength(0), z = p.getPointAtLength(l);"
                       "const m = p.getScreenCTM(); return [a.x * m.a + m.e, a.y * m.d + m.f, z.x * m.a + m.e]")
        self.assertLess(math.dist(latest, centre[:2]), 3.0, (latest, centre))
        self.assertLess(centre[2], centre[0])

        # A label every 6 hours on the clock along the middle line.
        line = next(line for line in prediction["lines"] if line["centre"])
        first, last = line["points"][0][0], line["points"][-1][0]
        expected = [f"{clock(t)} (+{round((t - first) / 360) / 10:g} h)"
                    for t in range(int(first // 21600 + 1) * 21600, int(last) + 1, 21600)]
        self.assertEqual(self.texts(".leaflet-tooltip.prediction-label"), expected)
        note = b.run("return document.querySelector('.prediction-note').textContent")
        run = datetime.datetime.fromtimestamp(self.run_start, datetime.timezone.utc)
        self.assertIn(f"GFS run {run:%Y-%m-%d %H}Z", note)
        self.assertIn("21 altitudes ±1,000 m", note)
        self.assertIn(f"from {clock(first)} to {clock(last)}", note)
        self.assertIn("made ", note)

    def test_sunrise_and_sunset_are_marked_where_the_balloon_passes_into_day_and_night(self) -> None:
        b = self.browser
        line = next(line for line in self.served()["lines"] if line["centre"])
        points = line["points"]
        dip = math.degrees(math.acos(EARTH_RADIUS_KM / (EARTH_RADIUS_KM + line["altitude"] / 1000)))

        def day(t: float) -> bool:
            return sun_elevation(*place_at(points, t), t) > -dip

        # The crossings by a second way to the sun (its declination by
        # Cooper's formula, within a degree: some 5 minutes at 31°S).
        expected = [(points[i][0], "sunrise" if day(points[i][0]) else "sunset")
                    for i in range(1, len(points)) if day(points[i][0]) != day(points[i - 1][0])]
        self.assertGreaterEqual(len(expected), 2)            # 30 hours hold a day and a night
        shown = b.run("return [...document.querySelectorAll('path.sun')].map(p => "
                      "[Number(p.dataset.time), p.classList.contains('sunrise') ? 'sunrise' : 'sunset'])")
        self.assertEqual([event for _, event in shown], [event for _, event in expected])
        for (time, _), (near, _) in zip(shown, expected):
            # Tolerance 15 minutes; the marks are the first light and the last as the panel reckons them.
            self.assertLess(abs(time - near), 900, (time, near))
        self.assertEqual(self.texts(".leaflet-tooltip.sun-label"), [f"{event} {clock(time)}" for time, event in shown])

    def test_a_prediction_stored_again_takes_the_place_of_the_one_shown(self) -> None:
        b = self.browser
        before = b.run("return document.body.dataset.prediction")
        self.predict("--spread", "400", "--altitudes", "5", "--no-store", "--format", "jsonl",
                     "-o", os.path.join(self.folder, "unstored.jsonl"))
        self.assertEqual(self.served()["spread"], 1000.0)     # --no-store kept none
        self.predict("--spread", "400", "--altitudes", "5", "-o", os.path.join(self.folder, "small.geojson"))
        b.wait(lambda: b.run("return document.body.dataset.prediction") != before, what="the new prediction")
        self.assertEqual(len(b.run("return [...document.querySelectorAll('path.prediction')]")), 5)
        self.assertIn("5 altitudes ±400 m", b.run("return document.querySelector('.prediction-note').textContent"))
        # Put back as the class's other checks expect it.
        self.predict("-o", self.stored)


if __name__ == "__main__":
    unittest.main()

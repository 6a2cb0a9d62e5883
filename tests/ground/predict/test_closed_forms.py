# SPDX-License-Identifier: MIT
"""Predictions through GRIB2 files in GFS's layout, written with ecCodes,
against the closed forms of their winds: a uniform wind, solid-body
rotations (across 180° and over the North Pole), a wind that grows with
height (the fan's spread), and one that changes between forecast steps.

Each tolerance is stated where it is checked; what the predictions are
off by is far smaller than the grid or the packing could hide a fault in
(a wrong radius is 0.2 %, a standard atmosphere in place of the files'
heights hundreds of metres of wind shear, a time step misplaced kilometres).
"""

from __future__ import annotations

import math
import os
import tempfile
import unittest

import numpy as np

import geometry
from gfs_grib import Grid, run_time, standard_height, uniform, write_run
from tolvek_ground.predict import EARTH_RADIUS, Start, WindReader, fan, geopotential_height, predict

RUN = run_time("2026-06-21T00:00")


def read(paths: list[str]):
    reader = WindReader()
    for path in paths:
        reader.add(path)
    return reader.winds()


class ClosedForms(unittest.TestCase):
    def setUp(self) -> None:
        self._folder = tempfile.TemporaryDirectory()
        self.folder = self._folder.name

    def tearDown(self) -> None:
        self._folder.cleanup()

    def test_a_uniform_wind_gives_the_rhumb_line_and_its_distance_across_180(self) -> None:
        u, v, altitude = 20.0, 5.0, 11_000.0
        winds = read(write_run(self.folder, Grid(0.25, 160, 30, 220, 60), RUN, [0, 3, 6, 9, 12],
                               lambda hour: uniform(u, v)))
        start = Start(RUN + 1800, 45.0, 170.0, altitude)
        line = predict(winds, start, [altitude], hours=11).lines[0]
        radius = EARTH_RADIUS + altitude
        worst = max(geometry.distance(lat, lon, *geometry.rhumb(45.0, 170.0, u, v, time - start.time, radius))
                    for time, lat, lon in line.points)
        # Tolerance 20 m after 820 km; seen: 1.4 m.
        self.assertLess(worst, 20.0)
        self.assertEqual(line.end, "time")
        self.assertEqual(line.points[-1][0], start.time + 11 * 3600)
        self.assertLess(line.points[-1][2], -170.0)            # past 180°, brought round
        travelled = sum(geometry.distance(a[1], a[2], b[1], b[2], radius) for a, b in zip(line.points, line.points[1:]))
        # The path's length at its altitude is the speed's distance, within 0.01 %.
        self.assertAlmostEqual(travelled / (math.hypot(u, v) * 11 * 3600), 1.0, delta=1e-4)

    def test_solid_body_rotations_give_their_circles(self) -> None:
        altitude = 12_000.0
        radius = EARTH_RADIUS + altitude
        cases = (
            # name, grid, axis (centre), start, rate (rad/s), hours
            ("a vortex over 180°", Grid(0.25, 170, 38, 190, 52), (45.0, 180.0), (45.0, 177.0), 2 * math.pi / 86400, 24),
            ("a flow over the pole", Grid(0.5, 0, 60, 360, 90), (0.0, -90.0), (75.0, 0.0), 30.0 / radius, 24),
        )
        for name, grid, centre, begin, rate, hours in cases:
            with self.subTest(name):
                axis = geometry.vector(*centre)

                def field(variable: str, level: float, lats: np.ndarray, lons: np.ndarray) -> np.ndarray:
                    if variable == "gh":
                        return np.full(lats.shape, standard_height(level))
                    east, north = geometry.rotation_wind(axis, rate, radius, lats, lons)
                    return east if variable == "u" else north

                folder = os.path.join(self.folder, name.replace(" ", "_"))
                os.mkdir(folder)
                winds = read(write_run(folder, grid, RUN, range(0, hours + 1, 3), lambda hour: field))
                start = Start(RUN, *begin, altitude)
                line = predict(winds, start, [altitude], hours=hours).lines[0]
                self.assertEqual(line.end, "time")
                p0 = geometry.vector(*begin)
                worst = max(geometry.distance(lat, lon, *geometry.place(geometry.rotated(p0, axis, rate * (t - RUN))))
                            for t, lat, lon in line.points)
                # Tolerance 200 m over 24 hours (1 500 and 2 600 km of circle); seen: 20 m at most.
                self.assertLess(worst, 200.0, name)
                latitudes = [lat for _, lat, _ in line.points]
                if name == "a flow over the pole":
                    self.assertGreater(max(latitudes), 89.0)   # it went over the pole
                    self.assertLess(abs(abs(line.points[-1][2]) - 180.0), 1.0)   # and down the far side
                else:
                    longitudes = [lon for _, _, lon in line.points]
                    self.assertTrue(min(longitudes) < -179.0 and max(longitudes) > 179.0)

    def test_a_wind_that_grows_with_height_spreads_the_fan_as_computed(self) -> None:
        # u = a + b * H against each level's own geopotential height H, which
        # here lies 800 m above the rough heights: a prediction reading the
        # levels as a standard atmosphere would be 800 m off in its wind.
        a, b, offset, altitude, spread, hours = 5.0, 0.002, 800.0, 11_000.0, 1000.0, 12

        def field(variable: str, level: float, lats: np.ndarray, lons: np.ndarray) -> np.ndarray:
            height = standard_height(level) + offset + 300.0 * np.cos(np.radians(lats))
            if variable == "gh":
                return height
            return a + b * height if variable == "u" else np.zeros(lats.shape)

        winds = read(write_run(self.folder, Grid(0.25, 350, 40, 40, 60), RUN, range(0, hours + 1, 3),
                               lambda hour: field))
        start = Start(RUN, 50.0, 0.0, altitude)
        altitudes = fan(altitude, spread, 21)
        self.assertEqual((len(altitudes), altitudes[0], altitudes[10], altitudes[-1]), (21, 10_000.0, 11_000.0, 12_000.0))
        prediction = predict(winds, start, altitudes, hours=hours)
        seconds = hours * 3600

        def expected_longitude(z: float) -> float:
            return math.degrees((a + b * geopotential_height(z)) * seconds / ((EARTH_RADIUS + z) * math.cos(math.radians(50.0))))

        for line in prediction.lines:
            _, lat, lon = line.points[-1]
            self.assertAlmostEqual(lat, 50.0, delta=1e-6)
            # Tolerance 0.001° of longitude (70 m) after about 1 000 km; seen: 0.00003°.
            self.assertAlmostEqual(lon, expected_longitude(line.altitude), delta=1e-3)
        lowest, highest = prediction.lines[0].points[-1], prediction.lines[-1].points[-1]
        fan_width = geometry.distance(lowest[1], lowest[2], highest[1], highest[2])
        computed = EARTH_RADIUS * math.cos(math.radians(50.0)) * math.radians(
            expected_longitude(12_000.0) - expected_longitude(10_000.0))
        # The fan's spread, about 170 km: within 200 m; seen: 8 m.
        self.assertAlmostEqual(fan_width, computed, delta=200.0)
        self.assertGreater(computed, 150_000.0)

    def test_a_wind_that_changes_between_steps_gives_the_interpolated_path(self) -> None:
        # u rises from 10 to 30 m/s from +0 h to +3 h and falls back by +6 h;
        # in between it is the steps' linear interpolation, whose integral is
        # the closed form. One file a step: several files, one run.
        speeds = {0: 10.0, 3: 30.0, 6: 10.0}
        altitude = 10_000.0
        winds = read(write_run(self.folder, Grid(0.5, 0, 30, 40, 60), RUN, [0, 3, 6],
                               lambda hour: uniform(speeds[hour], 0.0)))
        start = Start(RUN + 1200, 45.0, 5.0, altitude)     # not on a step: the first step is a short one
        line = predict(winds, start, [altitude], hours=10).lines[0]
        self.assertEqual(line.points[-1][0], RUN + 6 * 3600)   # the files end before the hours asked for

        def travelled(t: float) -> float:
            """Metres from the run's start to ``t`` seconds into it."""
            step = 3 * 3600.0
            if t <= step:
                return 10.0 * t + 20.0 * t * t / (2 * step)
            return travelled(step) + 30.0 * (t - step) - 20.0 * (t - step) ** 2 / (2 * step)

        radius = EARTH_RADIUS + altitude
        for time, lat, lon in line.points:
            metres = travelled(time - RUN) - travelled(start.time - RUN)
            expected = 5.0 + math.degrees(metres / (radius * math.cos(math.radians(45.0))))
            # Tolerance 10 m of 400 km; seen: 2.7 m.
            self.assertLess(geometry.distance(lat, lon, 45.0, expected), 10.0, time - RUN)


if __name__ == "__main__":
    unittest.main()

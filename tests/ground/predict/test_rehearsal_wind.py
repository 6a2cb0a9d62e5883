# SPDX-License-Identifier: MIT
"""The rehearsal flight's own wind as a GRIB2 file, and the prediction
from its first hours against the track it flew.

The rehearsal's path (examples/flight/rehearsal/flight.py) is no wind
field: each balloon drifts in a wind of its own, the same everywhere,
whose direction meanders at random and whose speed grows with height up to
12 km, while the balloon sinks as the sun goes down. The field that
reproduces it, written here: at each forecast step (3-hourly, the run
starting at the launch), the flown track's mean velocity over the three
hours around the step, uniform in space, scaled to each level's height by
the rehearsal's own law of speed with height. All steps go into one file.

The prediction starts from the flown sample three hours after launch (at
float) and keeps that altitude for 12 hours, while the balloon meanders
between the steps and sinks 1 300 m by night: so its centre line is held
to 50 km of the flown track (5 % of the 990 km flown; seen: 25 km), and
the distance flown from the start must lie within the fan's (21 altitudes,
±1 500 m) at every hour (seen: every hour).
"""

from __future__ import annotations

import math
import os
import sys
import tempfile
import unittest

import numpy as np

import geometry
from gfs_grib import Grid, run_time, standard_height, write_run
from tolvek_ground.predict import EARTH_RADIUS, Start, WindReader, fan, predict

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "examples", "flight"))

from rehearsal import flight  # noqa: E402

LAUNCH = int(run_time("2026-06-21T06:00"))     # the rehearsal's own launch, a GFS run's start
STEPS = range(0, 19, 3)


def speed_law(altitude: "float | np.ndarray") -> "float | np.ndarray":
    """The rehearsal's wind speed at an altitude, but for its balloon's own factor."""
    return 15.0 + 70.0 * np.minimum(1.0, np.asarray(altitude) / flight.FLOAT_M)


def flown_wind(samples: list, time: float) -> tuple[float, float, float]:
    """East and north m/s of the flown track over the three hours around
    ``time``, and the speed law's mean over the altitudes flown then."""
    a = flight.at(samples, max(samples[0].second, time - 5400))
    b = flight.at(samples, min(samples[-1].second, time + 5400))
    seconds = b.second - a.second
    middle = math.radians((a.latitude + b.latitude) / 2)
    north = math.radians(b.latitude - a.latitude) * EARTH_RADIUS / seconds
    east = math.radians((b.longitude - a.longitude + 180) % 360 - 180) * EARTH_RADIUS * math.cos(middle) / seconds
    law = float(np.mean([speed_law(s.altitude_m) for s in samples if a.second <= s.second <= b.second]))
    return east, north, law


class RehearsalWind(unittest.TestCase):
    def test_the_prediction_from_the_first_hours_follows_the_flown_track(self) -> None:
        samples = list(flight.fly(LAUNCH, 18, 52.1, 5.2, 1))       # the rehearsal's defaults
        winds_at = {hour: flown_wind(samples, LAUNCH + hour * 3600) for hour in STEPS}

        def field_at(hour: int):
            east, north, law = winds_at[hour]

            def field(variable: str, level: float, lats: np.ndarray, lons: np.ndarray) -> np.ndarray:
                height = standard_height(level)
                if variable == "gh":
                    return np.full(lats.shape, height)
                altitude = EARTH_RADIUS * height / (EARTH_RADIUS - height)
                return np.full(lats.shape, (east if variable == "u" else north) * speed_law(altitude) / law)
            return field

        with tempfile.TemporaryDirectory() as folder:
            steps = write_run(folder, Grid(0.25, 0, 35, 40, 60), LAUNCH, STEPS, field_at)
            one_file = os.path.join(folder, "rehearsal.grib2")
            with open(one_file, "wb") as out:
                for path in steps:
                    with open(path, "rb") as step:
                        out.write(step.read())
            reader = WindReader()
            reader.add(one_file)
            winds = reader.winds()
        self.assertEqual(len(winds.times), len(STEPS))

        begin = flight.at(samples, LAUNCH + 3 * 3600)
        start = Start(begin.second, begin.latitude, begin.longitude, begin.altitude_m)
        prediction = predict(winds, start, fan(start.altitude, 1500.0, 21), hours=12)
        centre = prediction.centre()
        self.assertEqual(centre.points[-1][0], start.time + 12 * 3600)
        worst = max(geometry.distance(lat, lon, flown.latitude, flown.longitude)
                    for time, lat, lon in centre.points for flown in [flight.at(samples, time)])
        self.assertLess(worst, 50_000.0)
        for index in range(6, len(centre.points), 6):                # every hour
            time = centre.points[index][0]
            flown = flight.at(samples, time)
            distance = geometry.distance(start.latitude, start.longitude, flown.latitude, flown.longitude)
            fan_distances = [geometry.distance(start.latitude, start.longitude, line.points[index][1],
                                               line.points[index][2]) for line in prediction.lines]
            self.assertTrue(min(fan_distances) <= distance <= max(fan_distances), (time - start.time) / 3600)
        self.assertGreater(distance, 900_000.0)


if __name__ == "__main__":
    unittest.main()

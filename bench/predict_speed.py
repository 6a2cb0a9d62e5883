#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""An 84-hour float prediction with a fan of 21 altitudes, beside the time
to read the run's files, and what the integration's step leaves.

Writes a GFS run with ecCodes in NOAA's layout (as the tests do: a file a
step, 0 ... 84 h, a message per variable and level, 11 levels from 500 to
50 hPa) over a region of 200° by 50° at 0.5° (or 0.25° with
``--resolution 0.25``), its winds a jet stream that meanders and changes
from step to step; reads it as ``predict`` does; predicts from 45°N 0°E at
11 km, best of ``--repeat``; then predicts again with a step of 30 s, and
says how far each line's end lies from its 5-minute one.

    PYTHONPATH=build/default/python /usr/bin/python3 bench/predict_speed.py [--resolution 0.5]
"""

from __future__ import annotations

import argparse
import math
import os
import sys
import tempfile
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "ground", "predict"))

import geometry  # noqa: E402
from gfs_grib import Grid, run_time, standard_height, write_run  # noqa: E402
from tolvek_ground.predict import Start, WindReader, fan, predict  # noqa: E402

TARGET_SECONDS = 2.0
LEVELS = (500, 450, 400, 350, 300, 250, 200, 150, 100, 70, 50)
RUN = run_time("2026-06-21T00:00")


def jet(hour: int):
    """A westerly jet near 45°N peaking at 11 km, with waves that travel east and a northward meander."""
    def field(variable: str, level: float, lats: np.ndarray, lons: np.ndarray) -> np.ndarray:
        height = standard_height(level) + 250.0 * np.cos(np.radians(lats)) + 20.0 * math.sin(hour / 12.0)
        if variable == "gh":
            return height
        core = np.exp(-(((lats - 45.0) / 10.0) ** 2)) * np.exp(-(((height - 11_000.0) / 4_000.0) ** 2))
        phase = np.radians(6.0 * lons - 30.0 * hour)
        if variable == "u":
            return 10.0 + 25.0 * core + 8.0 * np.sin(phase) * np.cos(np.radians(3.0 * lats))
        return 12.0 * np.cos(phase) * core + 3.0 * np.sin(np.radians(2.0 * lons + 10.0 * hour))
    return field


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--resolution", type=float, choices=(0.25, 0.5), default=0.5)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        began = time.perf_counter()
        paths = write_run(folder, Grid(args.resolution, -30, 20, 170, 70), RUN, range(0, 85, 3), jet, LEVELS)
        written = time.perf_counter() - began
        size = sum(os.path.getsize(p) for p in paths)
        began = time.perf_counter()
        reader = WindReader()
        for path in paths:
            reader.add(path)
        winds = reader.winds()
        read = time.perf_counter() - began
    start = Start(RUN + 1800, 45.0, 0.0, 11_000.0)
    altitudes = fan(start.altitude, 1000.0, 21)
    timings = []
    for _ in range(args.repeat):
        began = time.perf_counter()
        prediction = predict(winds, start, altitudes, hours=84)
        timings.append(time.perf_counter() - began)
    fine = predict(winds, start, altitudes, hours=84, step_seconds=30.0)
    coarse = predict(winds, start, altitudes, hours=84, step_seconds=900.0)

    def ends_apart(other) -> float:
        return max(geometry.distance(a.points[-1][1], a.points[-1][2], b.points[-1][1], b.points[-1][2])
                   for a, b in zip(prediction.lines, other.lines) if a.end == b.end == "time")

    centre = prediction.centre()
    flown = sum(geometry.distance(p[1], p[2], q[1], q[2]) for p, q in zip(centre.points, centre.points[1:]))
    cells = winds.u.shape
    print(f"run: {len(paths)} files, {cells[0]} steps x {cells[3]} levels x {cells[1]} x {cells[2]} points at "
          f"{args.resolution}°, {size / 1e6:.1f} MB (written in {written:.1f} s)")
    print(f"read the files (ecCodes):          {read:.2f} s, {winds.u.nbytes * 3 / 1e6:.0f} MB of arrays")
    print(f"predict 84 h, 21 altitudes:        {min(timings):.3f} s best of {args.repeat} "
          f"(target < {TARGET_SECONDS:g} s), {len(centre.points)} points a line")
    print(f"middle line: {flown / 1000:.0f} km flown, ends at {centre.points[-1][1]:.2f}, {centre.points[-1][2]:.2f}; "
          f"{sum(line.end == 'region' for line in prediction.lines)} of 21 lines left the region")
    print(f"the 300 s step against 30 s:       ends {ends_apart(fine):.1f} m apart at most")
    print(f"a 900 s step against 300 s:        ends {ends_apart(coarse):.1f} m apart at most")
    return 0


if __name__ == "__main__":
    sys.exit(main())

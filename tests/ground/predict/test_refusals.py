# SPDX-License-Identifier: MIT
"""What the reader and the prediction refuse, each with a message saying
what is wrong: files that are not GRIB or not all of it, files that do not
make one run's winds, and starts the files cannot carry; and a line that
leaves the files' region on the way ends there."""

from __future__ import annotations

import os
import shutil
import tempfile
import unittest

import gfs_grib
from gfs_grib import Grid, run_time, uniform, write_run
from tolvek_ground.predict import GribError, PredictionError, Start, WindReader, predict

RUN = run_time("2026-06-21T00:00")
GRID = Grid(0.5, 0, 40, 20, 60)


class Refusals(unittest.TestCase):
    @classmethod
    def setUpClass(cls) -> None:
        cls.folder = tempfile.mkdtemp()
        cls.steps = write_run(cls.folder, GRID, RUN, [0, 3, 6], lambda hour: uniform(20.0, 0.0))

    @classmethod
    def tearDownClass(cls) -> None:
        shutil.rmtree(cls.folder)

    def file(self, name: str, data: bytes) -> str:
        path = os.path.join(self.folder, name)
        with open(path, "wb") as out:
            out.write(data)
        return path

    def step_data(self, hour: int = 0) -> bytes:
        with open(self.steps[hour // 3], "rb") as file:
            return file.read()

    def read(self, paths: list[str]):
        reader = WindReader()
        for path in paths:
            reader.add(path)
        return reader.winds()

    def test_files_that_cannot_be_used_are_refused_saying_why(self) -> None:
        whole = self.step_data()
        other_run = write_run(os.path.join(self.folder, "other") if os.path.isdir(os.path.join(self.folder, "other"))
                              else _mkdir(self.folder, "other"), GRID, RUN - 6 * 3600, [9],
                              lambda hour: uniform(20.0, 0.0))[0]
        other_grid = _mkdir(self.folder, "grid")
        other_grid = write_run(other_grid, Grid(0.5, 0, 40, 25, 60), RUN, [3], lambda hour: uniform(20.0, 0.0))[0]
        lacking = self.file("lacking", gfs_grib.step_bytes(GRID, RUN, 3, uniform(20.0, 0.0), variables=("gh", "u")))
        cases = (
            ("an HTML page", [self.file("page", b"<html><body>data file is not present</body></html>\n")],
             "is not a GRIB file"),
            ("an empty file", [self.file("empty", b"")], "is empty"),
            ("a file cut short", [self.file("short", whole[:-500])], "cut short"),
            ("bytes after the last message", [self.file("tail", whole + b"<html>")],
             "holds bytes that are no GRIB message"),
            ("a step lacking v", [self.steps[0], lacking], "lack v at 500 hPa for +3 h"),
            ("GRIB without the wind", [self.file("heights", gfs_grib.step_bytes(GRID, RUN, 0, uniform(20.0, 0.0),
                                                                                variables=("gh",)))],
             "hold no u at pressure levels"),
            ("two runs", [self.steps[0], other_run], "more than one run"),
            ("two grids", [self.steps[0], other_grid], "its grid is not that of"),
            ("a file given twice", [self.steps[0], self.steps[0]], "a file given twice?"),
            ("one step", [self.steps[0]], "one forecast step only"),
        )
        for name, paths, says in cases:
            with self.subTest(name):
                with self.assertRaises(GribError) as caught:
                    self.read(paths)
                self.assertIn(says, str(caught.exception))

    def test_starts_the_files_cannot_carry_are_refused_saying_why(self) -> None:
        winds = self.read(self.steps)
        cases = (
            ("after the run's last step", Start(RUN + 7 * 3600, 50.0, 10.0, 11_000.0), "before the start"),
            ("before its first step", Start(RUN - 3600, 50.0, 10.0, 11_000.0), "after the start"),
            ("outside its region", Start(RUN, 50.0, 30.0, 11_000.0), "lies outside the files' region"),
            ("across 0° outside", Start(RUN, 50.0, -1.0, 11_000.0), "lies outside the files' region"),
            ("above its top level", Start(RUN, 50.0, 10.0, 17_000.0), "above the files' top level (100 hPa"),
            ("below its lowest level", Start(RUN, 50.0, 10.0, 4_000.0), "below the files' lowest level (500 hPa"),
        )
        for name, start, says in cases:
            with self.subTest(name):
                with self.assertRaises(PredictionError) as caught:
                    predict(winds, start, [start.altitude], hours=3)
                self.assertIn(says, str(caught.exception))
        # A fan reaching above the top is refused as a whole, not cut.
        with self.assertRaises(PredictionError):
            predict(winds, Start(RUN, 50.0, 10.0, 15_000.0), [14_000.0, 15_000.0, 16_500.0], hours=3)

    def test_a_line_leaving_the_region_ends_at_its_edge(self) -> None:
        winds = self.read(self.steps)
        line = predict(winds, Start(RUN, 50.0, 15.0, 11_000.0), [11_000.0], hours=6).lines[0]
        self.assertEqual(line.end, "region")
        # 20 m/s for five minutes is 0.08° of longitude at 50°: the last point lies within a step of 20°.
        self.assertTrue(19.9 < line.points[-1][2] <= 20.0, line.points[-1])
        self.assertLess(line.points[-1][0], RUN + 6 * 3600)


def _mkdir(folder: str, name: str) -> str:
    path = os.path.join(folder, name)
    os.makedirs(path, exist_ok=True)
    return path


if __name__ == "__main__":
    unittest.main()

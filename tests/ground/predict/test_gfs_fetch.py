# SPDX-License-Identifier: MIT
"""``gfs fetch`` against a local stand-in for NOAA's GRIB filter that
keeps its URL form: just the fields, levels and region asked for, one
request at a time naming the program; files checked, kept when whole,
fetched again when not; failures tried again or reported."""

from __future__ import annotations

import os
import tempfile
import time
import unittest

from filter_server import FilterServer
from gfs_grib import run_time
from program import program
from tolvek_ground import __version__
from tolvek_ground.gfs import latest_run
from tolvek_ground.predict import WindReader

RUN = run_time("2026-06-21T06:00")
QUICK = ("--pause-seconds", "0", "--backoff-seconds", "0")


class Fetch(unittest.TestCase):
    def setUp(self) -> None:
        self._folder = tempfile.TemporaryDirectory()
        self.folder = self._folder.name

    def tearDown(self) -> None:
        self._folder.cleanup()

    def fetch(self, server: FilterServer, *args: str):
        return program("gfs", "fetch", "--to", self.folder, "--url", server.url, *QUICK, *args)

    def test_a_run_is_fetched_in_the_filters_url_form_one_request_at_a_time(self) -> None:
        with FilterServer({RUN: 84}) as server:
            done = self.fetch(server, "--run", "2026-06-21T06Z", "--hours", "12", "--region", "170,30,-160,60",
                              "--levels", "300,250,200")
        self.assertEqual(done.returncode, 0, done.stderr)
        paths = done.stdout.split()
        self.assertEqual([os.path.basename(p) for p in paths],
                         [f"gfs.20260621.t06z.pgrb2full.0p50.f{h:03d}" for h in (0, 3, 6, 9, 12)])
        self.assertIn("5 fetched", done.stderr)
        for seen, hour in zip(server.requests, (0, 3, 6, 9, 12)):
            self.assertEqual(seen.path, "/cgi-bin/filter_gfs_0p50.pl")
            self.assertEqual(seen.query, {
                "dir": ["/gfs.20260621/06/atmos"], "file": [f"gfs.t06z.pgrb2full.0p50.f{hour:03d}"],
                "var_HGT": ["on"], "var_UGRD": ["on"], "var_VGRD": ["on"], "lev_300_mb": ["on"],
                "lev_250_mb": ["on"], "lev_200_mb": ["on"], "subregion": [""], "leftlon": ["170"],
                "rightlon": ["200"], "toplat": ["60"], "bottomlat": ["30"]})
            self.assertTrue(seen.user_agent.startswith(f"tolvek-ground/{__version__} "), seen.user_agent)
        for earlier, later in zip(server.requests, server.requests[1:]):
            self.assertLessEqual(earlier.ended, later.began)           # never two at once
        reader = WindReader()
        for path in paths:
            reader.add(path)
        winds = reader.winds()
        self.assertEqual((winds.latitudes[0], winds.latitudes[-1], winds.longitudes[0], winds.longitudes[-1]),
                         (30.0, 60.0, 170.0, 200.0))
        self.assertEqual(list(winds.levels), [300.0, 250.0, 200.0])
        self.assertEqual(winds.run, RUN)

    def test_running_again_keeps_whole_files_and_fetches_what_is_cut_or_asked_otherwise(self) -> None:
        asked = ("--run", "2026-06-21T06Z", "--hours", "6", "--resolution", "0.25", "--region", "0,40,10,50")
        with FilterServer({RUN: 84}) as server:
            first = self.fetch(server, *asked)
            self.assertEqual(first.returncode, 0, first.stderr)
            paths = first.stdout.split()
            again = self.fetch(server, *asked)
            self.assertEqual((again.returncode, again.stdout.split(), len(server.requests)), (0, paths, 3))
            self.assertIn("0 fetched (0 kB), 3 there already", again.stderr)
            with open(paths[1], "r+b") as file:                   # cut short, as by a crash
                file.truncate(os.path.getsize(paths[1]) - 100)
            mended = self.fetch(server, *asked)
            self.assertEqual((mended.returncode, len(server.requests)), (0, 4), mended.stderr)
            self.assertIn("f003", server.requests[-1].query["file"][0])
            other = self.fetch(server, *asked, "--levels", "250,200")   # another request: all again
            self.assertEqual((other.returncode, len(server.requests)), (0, 7), other.stderr)
        self.assertEqual(sorted(os.listdir(self.folder)), sorted([".gfs-fetch.json"] + [os.path.basename(p) for p in paths]))

    def test_failures_another_try_mends_are_tried_again(self) -> None:
        faults = {3: ["html"], 6: ["short"], 9: ["busy", "busy"]}
        with FilterServer({RUN: 84}, faults=faults) as server:
            done = self.fetch(server, "--run", "2026-06-21T06Z", "--hours", "9", "--region", "0,40,10,50")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(len(server.requests), 4 + 4)
        self.assertIn("hour 3: the reply is not a GRIB file (<html><body>over the limit", done.stderr)
        self.assertIn("hour 6: the result was cut short", done.stderr)
        self.assertIn("hour 9: HTTP 503", done.stderr)
        reader = WindReader()
        for path in done.stdout.split():
            reader.add(path)
        self.assertEqual(len(reader.winds().times), 4)

    def test_the_latest_run_not_out_yet_gives_the_one_before(self) -> None:
        before = latest_run(time.time()) - 6 * 3600
        with FilterServer({before: 84}) as server:
            done = self.fetch(server, "--hours", "3", "--region", "0,40,10,50")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("trying the run before", done.stderr)
        self.assertEqual(len(done.stdout.split()), 2)

    def test_what_cannot_be_fetched_or_asked_is_refused_with_status_2(self) -> None:
        cases = (
            ("a run the server lacks", {RUN: 84}, {}, ("--run", "2026-06-20T00Z"), "HTTP 404"),
            ("hours past the run's end", {RUN: 6}, {}, ("--run", "2026-06-21T06Z", "--hours", "9"), "hour 9: HTTP 404"),
            ("no GRIB, try after try", {RUN: 84}, {0: ["html"] * 4}, ("--run", "2026-06-21T06Z", "--retries", "3"),
             "the reply is not a GRIB file"),
            ("a level left out", {RUN: 84}, {0: ["lacking"]}, ("--run", "2026-06-21T06Z", "--levels", "300,200"),
             "holds 3 of the 6 fields asked for"),
            ("no run's hour", {RUN: 84}, {}, ("--run", "2026-06-21T03:00Z"), "is no GFS run"),
            ("a run past the year 9999", {RUN: 84}, {}, ("--run", "253402300800"), "outside the years 1970 to 9999"),
            ("a run of a year no date holds", {RUN: 84}, {}, ("--run", "99999999999999"), "outside the years"),
            ("a run before 1970", {RUN: 84}, {}, ("--run", "-21600"), "outside the years"),
            ("a bad region", {RUN: 84}, {}, ("--region", "0,50,10,40"), "south edge"),
            ("bad levels", {RUN: 84}, {}, ("--levels", "250,x"), "pressure levels"),
            ("a bad server", {RUN: 84}, {}, ("--url", "ftp://example.org"), "http"),
        )
        for name, runs, faults, args, says in cases:
            with self.subTest(name), FilterServer(runs, faults=faults) as server:
                done = self.fetch(server, "--hours", "3", "--region", "0,40,10,50", *args)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertEqual(done.stdout, "")
                self.assertIn(says, done.stderr)
                self.assertNotIn("Traceback", done.stderr)


if __name__ == "__main__":
    unittest.main()

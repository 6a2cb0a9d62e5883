# SPDX-License-Identifier: MIT
"""The frame check in the archive's SQL lets through exactly the spots the
station's own check accepts: on a synthetic stretch of a busy band and on
every near miss of a frame."""

from __future__ import annotations

import collections
import os
import tempfile
import unittest

import archive_fixture as fixture
from tolvek_ground.archive import sql as archive_sql
from tolvek_ground.assemble import candidate_frames
from tolvek_ground.spots import open_spots

server: fixture.LocalClickHouse
folder: tempfile.TemporaryDirectory


def setUpModule() -> None:
    global server, folder
    server, folder = fixture.start_loaded()


def tearDownModule() -> None:
    fixture.stop_loaded(server, folder)


def _fetch(sql: str, name: str) -> str:
    path = os.path.join(folder.name, name)
    with open(path, "wb") as out:
        out.write(server.query(sql))
    return path


class FrameFilterTest(unittest.TestCase):
    def test_sql_selects_exactly_what_the_station_accepts(self) -> None:
        # Every spot of the span, read by the station's reader, judged by its check.
        everything = _fetch(archive_sql.spots_query("wspr.rx", fixture.SINCE, fixture.UNTIL, fixture.BAND,
                                                    10_000_000, frames_only=False), "all.tsv")
        accepted: collections.Counter = collections.Counter()
        refused = 0
        with open_spots(everything, "clickhouse-tsv") as spots:
            for spot in spots:
                if candidate_frames([spot], fixture.SCHEMA):
                    accepted[(spot.time, spot.callsign, spot.locator, spot.power_dbm, spot.reporter)] += 1
                else:
                    refused += 1
            unreadable = sum(spots.stats.skipped.values()) - 1  # the header
        selected_path = _fetch(archive_sql.spots_query("wspr.rx", fixture.SINCE, fixture.UNTIL, fixture.BAND,
                                                       10_000_000), "selected.tsv")
        with open(selected_path, "rb") as source:
            selected_rows = len(fixture.lines(source.read())) - 1
        selected = collections.Counter(key[:4] + (key[4],) for key in fixture.spot_keys(selected_path))
        # Both ways: nothing the station refuses, nothing it accepts left out;
        # and no row the reader could not read among those selected.
        self.assertEqual(selected_rows, sum(selected.values()))
        self.assertEqual(selected - accepted, collections.Counter())
        self.assertEqual(accepted - selected, collections.Counter())
        # The comparison means something: many frames, more refusals, and
        # near misses both ways.
        self.assertGreater(sum(accepted.values()), 1000)
        self.assertGreater(refused, sum(accepted.values()))
        self.assertGreater(unreadable, 0)
        near_accepted = [key for key in accepted if key[4].startswith("NM")]
        self.assertGreater(len(near_accepted), 30)
        self.assertLess(len(near_accepted), len(fixture.near_misses()) / 2)

    def test_band_and_time_bound_the_spots(self) -> None:
        first = fixture.make_spots.START_TIME
        spans = {
            "every band": (fixture.SINCE, fixture.UNTIL, None),
            "band 14": (fixture.SINCE, fixture.UNTIL, fixture.BAND),
            "band 7": (fixture.SINCE, fixture.UNTIL, 7),
            # Half open: a span ending at a slot leaves that slot's spots out.
            "before the first slot": (fixture.SINCE, first, fixture.BAND),
            "the first second": (first, first + 1, fixture.BAND),
        }
        rows = {name: len(fixture.lines(server.query(archive_sql.spots_query("wspr.rx", *span, 10_000_000)))) - 1
                for name, span in spans.items()}
        self.assertEqual(rows["every band"], rows["band 14"] + rows["band 7"])
        # Band 7 holds a copy of the synthetic spots, without the near misses.
        self.assertGreater(rows["band 7"], 1000)
        self.assertGreater(rows["band 14"], rows["band 7"])
        self.assertEqual(rows["before the first slot"], 0)
        self.assertGreater(rows["the first second"], 0)


if __name__ == "__main__":
    unittest.main()

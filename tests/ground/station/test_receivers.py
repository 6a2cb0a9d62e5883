# SPDX-License-Identifier: MIT
"""The receiver of the station's own files, named by ``--receiver``: two
stations' ALL_WSPR.TXT stay two receivers, whose locators reach the page's
places and the uploader of each SondeHub packet; unnamed, they are this
station's, one receiver."""

from __future__ import annotations

import json
import os
import sqlite3
import tempfile
import time
import unittest

import station_fixture as fixture
from tolvek_ground.station import Store
from tolvek_ground.web.data import Choice, flight_json

STATIONS = {"a": ("DL1ABC", "JO62qm", -18), "b": ("K1XYZ", "FN42hk", -22)}


def all_wspr_lines(snr: int) -> list[str]:
    """wsprd's ALL_WSPR.TXT lines of the example tracker's first three records, each frame heard once."""
    lines = []
    for record in range(3):
        seen = set()
        for line in fixture.record_lines(record):
            row = line.split(",")
            if row[1] not in seen:
                seen.add(row[1])
                stamp = time.strftime("%y%m%d %H%M", time.gmtime(int(row[1])))
                lines.append(f"{stamp} {snr}  0.31  {float(row[5]):.7f}  {row[6]} {row[7]} {row[8]}"
                             "          0  0.62  1  1   -3  0   0     1 -3225")
    return lines


class ReceiversTest(unittest.TestCase):
    def setUp(self) -> None:
        self._folder = tempfile.TemporaryDirectory()
        self.folder = self._folder.name
        self.files = [fixture.write(self.path(f"{name}.txt"), all_wspr_lines(snr))
                      for name, (_, _, snr) in STATIONS.items()]
        self.archive = fixture.write(self.path("spots.csv"), fixture.record_lines(0))

    def tearDown(self) -> None:
        self._folder.cleanup()

    def path(self, name: str) -> str:
        return os.path.join(self.folder, name)

    def test_the_receivers_named_are_stored_shown_and_uploaded(self) -> None:
        (call_a, grid_a, _), (call_b, grid_b, _) = STATIONS.values()
        cases = {
            # name: --receiver arguments, the receivers stored with their locators, receivers per record
            "this station": ([], {("", None)}, 1),
            "one for all": (["--receiver", call_a, grid_a], {(call_a, grid_a)}, 1),
            "one each": (["--receiver", call_a, grid_a, "--receiver", call_b, grid_b],
                         {(call_a, grid_a), (call_b, grid_b)}, 2),
        }
        for name, (receivers, stored, heard) in cases.items():
            with self.subTest(name):
                database = self.path(f"{name}.db")
                result = fixture.ingest(database, *receivers, *self.files)
                self.assertEqual(result.returncode, 0, result.stderr)
                with sqlite3.connect(database) as db:
                    got = set(db.execute("SELECT reporter, nullif(grid, '') FROM spots"))
                self.assertEqual(got, stored)
                decoded = fixture.run("decode", "--schema", fixture.SCHEMA_PATH, *receivers, *self.files)
                self.assertEqual(decoded.returncode, 0, decoded.stderr)
                shown = [json.loads(line) for line in decoded.stdout.decode().splitlines()]
                self.assertEqual([record["receivers"] for record in shown], [heard] * 3)
                # The page places each named receiver by its locator.
                with Store(database, read_only=True) as store:
                    places = json.loads(flight_json(store, Choice(None, None, None, None, False)))["places"]
                self.assertEqual(sorted(places), sorted(call for call, grid in stored if grid))
                upload = fixture.run("upload", "sondehub", "--db", database, "--schema", "tracker",
                                     "--payload-callsign", "TEST-1", "--dry-run")
                self.assertEqual(upload.returncode, 0, upload.stderr)
                packets = [packet for line in upload.stdout.decode().splitlines() for packet in json.loads(line)]
                uploaders = {(packet["uploader_callsign"], tuple(packet["uploader_position"][:2]))
                             for packet in packets}
                want = {(call, tuple(round(value, 6) for value in places[call])) for call, grid in stored if grid}
                self.assertEqual({(call, tuple(round(value, 6) for value in position))
                                  for call, position in uploaders}, want)
                self.assertEqual(len(packets), 3 * len(want))

    def test_receivers_that_fit_no_source_are_refused(self) -> None:
        (call_a, grid_a, _), (call_b, grid_b, _) = STATIONS.values()
        cases = {
            "a call sign no call sign is": (["--receiver", "DL1 ABC", grid_a, *self.files], "is not a call sign"),
            "a locator no locator is": (["--receiver", call_a, "JO62q", *self.files], "not a Maidenhead locator"),
            "a locator missing": ([*self.files, "--receiver", call_a], "expected 2 arguments"),
            "two for three": (["--receiver", call_a, grid_a, "--receiver", call_b, grid_b, *self.files,
                               self.files[0]], "2 given for 3 sources"),
            "none of the station's own": (["--receiver", call_a, grid_a, self.archive], "no source is of the"),
        }
        for name, (arguments, message) in cases.items():
            for command in ("ingest", "decode"):
                with self.subTest(name, command=command):
                    database = ["--db", self.path("refused.db")] if command == "ingest" else []
                    result = fixture.run(command, "--schema", fixture.SCHEMA_PATH, *database, *arguments)
                    self.assertEqual(result.returncode, 2, result.stderr)
                    self.assertEqual(result.stdout, b"")
                    self.assertIn(message, result.stderr.decode())
                    self.assertNotIn("Traceback", result.stderr.decode())
                    self.assertFalse(os.path.exists(self.path("refused.db")))


if __name__ == "__main__":
    unittest.main()

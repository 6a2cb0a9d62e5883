# SPDX-License-Identifier: MIT
"""``listen --upload-sondehub``: WSJT-X's datagrams over loopback, each record
uploaded as it is printed, as the station WSJT-X's Status names; a SondeHub
that fails leaves the records for ``upload sondehub``."""

from __future__ import annotations

import os
import sqlite3
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "live"))

import flight_spots as spots                 # noqa: E402
import tolvek_ground                         # noqa: E402
import wsjtx_datagrams as w                  # noqa: E402
from listener import Listener                # noqa: E402
from sondehub_server import SondeHubServer   # noqa: E402
from flight_spots import sondehub_time       # noqa: E402

SCHEMA = os.path.join(HERE, "ft4_tracker.json")
FT4_SLOT = 7.5
DIAL_HZ = 14_080_000
PAYLOAD = "TOLVEK-FT4"


def ms_of_day(moment: float) -> int:
    return int(moment % 86_400 * 1000)


class ListenUploadTest(unittest.TestCase):
    def setUp(self) -> None:
        self._folder = tempfile.TemporaryDirectory()
        self.database = os.path.join(self._folder.name, "station.db")
        self.server = SondeHubServer()
        self.server.__enter__()
        self.addCleanup(self.server.__exit__)
        # A record sent ten minutes ago, decoded by this station's WSJT-X.
        self.slot = int((time.time() - 600) // FT4_SLOT)
        self.datagrams = [w.status("WSJT-X", DIAL_HZ, "FT4")] + [
            w.decode("WSJT-X", ms_of_day((self.slot + i) * FT4_SLOT), snr, 0.1, 1000 + i, "+", w.FT4_FRAMES[i])
            for i, snr in enumerate((-14, -10, -12))]

    def tearDown(self) -> None:
        self._folder.cleanup()

    def listen(self, *options: str) -> tuple[int, list[dict], str]:
        # The grace keeps a partial record from being printed should the
        # datagrams be committed apart.
        with Listener(SCHEMA, self.database, "--upload-sondehub", PAYLOAD, "--sondehub-url", self.server.url,
                      "--grace", "3600", *options) as listener:
            listener.send(self.datagrams)
            [record] = listener.records(1)
            deadline = time.monotonic() + 20
            while not self.server.requests and time.monotonic() < deadline:
                time.sleep(0.1)
            status, rest, stderr = listener.stop()
        self.assertEqual(record["status"], "complete", stderr)
        return status, rest, stderr

    def test_each_record_goes_up_as_printed(self) -> None:
        status, rest, stderr = self.listen()
        self.assertEqual((status, rest), (0, []), stderr)
        self.assertEqual(self.server.faults, [])
        [packet] = self.server.packets
        self.assertEqual(packet, {
            "software_name": "tolvek-ground",
            "software_version": tolvek_ground.__version__,
            "uploader_callsign": "K1ABC",
            "uploader_position": [42.5, -71.0, None],
            "time_received": sondehub_time((self.slot + 3) * FT4_SLOT),
            "payload_callsign": PAYLOAD,
            "datetime": sondehub_time(self.slot * FT4_SLOT),
            "lat": 52.346, "lon": -1.234, "alt": 12000.0, "temp": -40.0, "batt": 3.3,
            "frequency": (DIAL_HZ + 1001) / 1e6,
            "snr": -10,
            "modulation": "FT4",
        })
        self.assertIn("listen: SondeHub took 1 packets of 1 records in 1 requests, 0 with a warning, 0 refused",
                      stderr)
        # Remembered: uploading the database afterwards sends nothing new.
        again = spots.run("upload", "sondehub", "--db", self.database, "--schema", SCHEMA, "--payload-callsign",
                          PAYLOAD, "--url", self.server.url, "--station", "K1ABC")
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertEqual(len(self.server.requests), 1)

    def test_the_options_name_the_station_over_wsjtx(self) -> None:
        status, _, stderr = self.listen("--station", "G4OWN", "--station-locator", "IO91wm")
        self.assertEqual(status, 0, stderr)
        [packet] = self.server.packets
        self.assertEqual((packet["uploader_callsign"], packet["uploader_position"]),
                         ("G4OWN", [51.520833, -0.125, None]))

    def test_a_failing_sondehub_leaves_the_record_for_upload(self) -> None:
        self.server.plan = [(500, "down")] * 10
        # Given a second once listening ends, it is still waiting to try again.
        status, _, stderr = self.listen("--sondehub-finish-seconds", "1")
        self.assertEqual(status, 0, stderr)
        self.assertIn("HTTP 500: down; trying again", stderr)
        self.assertIn("records not uploaded yet (upload sondehub sends what was not taken)", stderr)
        with sqlite3.connect(self.database) as db:
            self.assertEqual(db.execute("SELECT count(*) FROM sondehub_sent").fetchone()[0], 0)
        self.server.plan = []
        later = spots.run("upload", "sondehub", "--db", self.database, "--schema", "ft4_tracker",
                          "--payload-callsign", PAYLOAD, "--url", self.server.url, "--station", "K1ABC",
                          "--station-locator", "FN42")
        self.assertEqual(later.returncode, 0, later.stderr)
        self.assertEqual(self.server.requests[-1].packets[0]["uploader_callsign"], "K1ABC")
        self.assertIn("1 packets sent in 1 requests", later.stderr)

    def test_a_schema_without_a_position_is_refused_before_listening(self) -> None:
        done = spots.run("listen", "--schema", w.FT4_SCHEMA, "--db", self.database, "--udp", "127.0.0.1:0",
                         "--upload-sondehub", PAYLOAD, timeout=60)
        self.assertEqual((done.returncode, done.stdout), (2, ""), done.stderr)
        self.assertIn("SondeHub needs a position", done.stderr)
        self.assertFalse(os.path.exists(self.database))


if __name__ == "__main__":
    unittest.main()

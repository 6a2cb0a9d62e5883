# SPDX-License-Identifier: MIT
"""The page follows the database: a record a running listener stores from
WSJT-X's datagrams while the page is open appears on it without a reload."""

from __future__ import annotations

import os
import shutil
import sys
import tempfile
import time
import unittest

import framedecode

import flight_fixture as fixture
from browser import Browser
from served import Served, folder_database

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "live"))
import wsjtx_datagrams as w  # noqa: E402
from listener import Listener  # noqa: E402


class LiveTest(unittest.TestCase):
    def setUp(self) -> None:
        self.folder = tempfile.mkdtemp(prefix="tolvek-live-page-")

    def tearDown(self) -> None:
        shutil.rmtree(self.folder)

    def test_a_record_the_listener_stores_appears_without_a_reload(self) -> None:
        database, flight = folder_database(self.folder)
        number = fixture.RECORDS + 2                   # two records after the flight's last, in the past
        slot = flight.slot + number * fixture.SCHEMA.start_every
        frames = fixture.SCHEMA.encode(fixture.values(number))
        datagrams = []
        for position, frame in enumerate(frames):
            callsign, locator, power = framedecode.wspr_message(frame)
            moment = (slot + position) * fixture.SLOT_SECONDS
            datagrams.append(w.wspr_decode("WSJT-X", int(moment % 86_400 * 1000), -21, 14_097_100 + position,
                                           callsign, locator, power))
        with Served(database) as server, Browser() as browser, \
                Listener(fixture.SCHEMA_PATH, database) as listener:
            browser.open(server.url)
            self.assertEqual(browser.run("return document.querySelectorAll('#records tbody tr').length"),
                             fixture.RECORDS)
            browser.run("window.sameDocument = true")
            listener.send(datagrams)
            [record] = listener.records(1)
            stored = time.monotonic()
            browser.wait_drawn(2, timeout=20)
            # The page says when it was drawn again; the benchmark measures the lag, this only reports it.
            lag = time.monotonic() - stored
            first = browser.run("const r = document.querySelector('#records tbody tr');"
                                "return [r.dataset.start, r.cells[1].textContent, r.cells[r.cells.length - 1].textContent]")
            self.assertTrue(browser.run("return window.sameDocument === true"), "the page was reloaded")
            self.assertEqual(browser.run("return document.querySelectorAll('#records tbody tr').length"),
                             fixture.RECORDS + 1)
            self.assertEqual(first, [record["start"], "complete", "this station"])
            self.assertEqual(browser.run("return document.querySelectorAll('path.marker').length"),
                             len(flight.positioned()) + 1)
            self.assertIn("last heard", browser.run("return document.getElementById('heard').textContent"))
            self.assertEqual(browser.errors(), [])
            status, _, stderr = listener.stop()
            self.assertEqual(status, 0, stderr)
            status, stderr = server.stop()
            self.assertEqual(status, 0, stderr)
        print(f"\nthe stored record was drawn {lag:.2f} s after the listener printed it", file=sys.stderr)


if __name__ == "__main__":
    unittest.main()

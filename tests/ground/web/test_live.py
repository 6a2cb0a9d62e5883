# SPDX-License-Identifier: MIT
"""The page never shows stale data, at a desktop's size and a phone's: a
record a running listener stores from WSJT-X's datagrams appears without
a reload, redrawing only what changed, the map following it and the
flight list counting it; a record stored while the server was restarting
is there once the page has reconnected; and a world outline that arrives
after the flight lies beneath its track."""

from __future__ import annotations

import os
import shutil
import sys
import tempfile
import time
import unittest
import urllib.parse

import framedecode
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By

import flight_fixture as fixture
from browser import Browser
from served import Served, folder_database

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "live"))
import wsjtx_datagrams as w  # noqa: E402
from listener import Listener  # noqa: E402

SIZES = {"desktop": (1400, 1000, False), "phone": (390, 844, True)}
BLOCKED = "net::ERR_BLOCKED_BY_CLIENT"


def datagrams(flight: fixture.Flight, number: int) -> list[bytes]:
    """WSJT-X's decodes of record ``number``'s frames, heard by this station."""
    slot = flight.slot + number * fixture.SCHEMA.start_every
    found = []
    for position, frame in enumerate(fixture.SCHEMA.encode(fixture.values(number))):
        callsign, locator, power = framedecode.wspr_message(frame)
        moment = (slot + position) * fixture.SLOT_SECONDS
        found.append(w.wspr_decode("WSJT-X", int(moment % 86_400 * 1000), -21, 14_097_100 + position,
                                   callsign, locator, power))
    return found


class LiveTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls) -> None:
        cls.folder = tempfile.mkdtemp(prefix="tolvek-live-page-")
        cls.database, cls.flight = folder_database(cls.folder)
        cls.browser = Browser()

    @classmethod
    def tearDownClass(cls) -> None:
        try:
            cls.browser.close()
        finally:
            shutil.rmtree(cls.folder)

    def page(self) -> str:
        return self.server.url.rstrip("/") + "/flight/tracker"

    def rows(self) -> int:
        return self.browser.run("return document.querySelectorAll('#records tbody tr').length")

    def latest_in_view(self) -> bool:
        return self.browser.run("const m = document.querySelector('#map').getBoundingClientRect();"
                                "const p = document.querySelector('path.marker.latest').getBoundingClientRect();"
                                # Leaflet draws a path out of view as nothing: an empty box at the map's corner.
                                "return p.width > 0 && p.left >= m.left && p.right <= m.right && p.top >= m.top"
                                " && p.bottom <= m.bottom")

    def test_records_stored_live_and_while_the_server_restarted_appear_redrawing_only_them(self) -> None:
        b = self.browser
        # Two records each size, after the flight's last and in the past.
        numbers = {"desktop": (fixture.RECORDS + 1, fixture.RECORDS + 2),
                   "phone": (fixture.RECORDS + 3, fixture.RECORDS + 4)}
        positioned = len(self.flight.positioned())
        self.server = Served(self.database)
        port = str(urllib.parse.urlsplit(self.server.url).port)
        lags = []
        # The records' slots are long past: the grace keeps the listener from printing a
        # partial record of a first datagram before the others are read.
        with Listener(fixture.SCHEMA_PATH, self.database, "--grace", "3600") as listener:
            try:
                for size, (live, meanwhile) in numbers.items():
                    with self.subTest(size):
                        b.set_viewport(*SIZES[size])
                        # What a page before left, its server gone, is not this page's.
                        b.driver.get("about:blank")
                        b.errors()
                        b.open(self.page())
                        records = self.rows()
                        b.wait(lambda: b.run("return document.getElementById('live').textContent") == "live",
                               what="the stream open")
                        # Everything drawn so far is marked, to be told from anything drawn again.
                        b.run("window.sameDocument = true;"
                              "for (const n of document.querySelectorAll('path.marker, #records tbody tr')) n.old = true;"
                              "window.oldCharts = [...document.querySelectorAll('.plot canvas')].map(Chart.getChart);")
                        # Zoomed in on the middle of the track: the newest position is out of view.
                        zoom = b.driver.find_element(By.CSS_SELECTOR, ".leaflet-control-zoom-in")
                        for _ in range(3):
                            zoom.click()
                            time.sleep(0.3)  # each zoom is animated
                        b.wait(lambda: not self.latest_in_view(), what="the zoom")
                        draws = int(b.run("return document.body.dataset.draws"))
                        listener.send(datagrams(self.flight, live))
                        [record] = listener.records(1)
                        stored = time.monotonic()
                        b.wait_drawn(draws + 1, timeout=20)
                        lags.append(time.monotonic() - stored)
                        self.assertTrue(b.run("return window.sameDocument === true"), "the page was reloaded")
                        self.assertEqual(self.rows(), records + 1)
                        first = b.run("const r = document.querySelector('#records tbody tr');"
                                      "return [r.dataset.start, r.cells[1].textContent, r.cells[r.cells.length - 1]"
                                      ".textContent, r.old === true]")
                        self.assertEqual(first, [record["start"], "complete", "this station", False])
                        # Only the new record's row and marker were made, and the one latest before it.
                        kept = b.run("return [[...document.querySelectorAll('path.marker')].filter(p => p.old).length,"
                                     "[...document.querySelectorAll('#records tbody tr')].filter(r => r.old).length,"
                                     "[...document.querySelectorAll('.plot canvas')].map(Chart.getChart)"
                                     ".every((c, i) => c === window.oldCharts[i]),"
                                     "document.body.dataset.redrawnMarkers, document.body.dataset.redrawnRows]")
                        markers = positioned + (records - fixture.RECORDS)
                        self.assertEqual(kept, [markers - 1, records, True, "2", "1"])
                        self.assertEqual(b.run("return document.querySelectorAll('path.marker').length"), markers + 1)
                        # The map followed the new position; the flight list counts it.
                        self.assertTrue(self.latest_in_view(), "the map did not follow the newest position")
                        self.assertIn(f"{records + 1} records",
                                      b.run("return document.getElementById('flight').selectedOptions[0].textContent"))
                        self.assertEqual(b.run("return document.querySelector('#now dd[data-item=\"as-of\"]')"
                                               ".textContent"), record["start"].replace("T", " "))
                        # Moved by the user, the map stays; its button brings the newest position back.
                        self.assertFalse(b.run("return !document.querySelector('button.follow').hidden"))
                        area = b.driver.find_element(By.ID, "map")
                        ActionChains(b.driver).move_to_element_with_offset(area, int(area.size["width"] * 0.4), 80) \
                            .click_and_hold().move_by_offset(-10, 0) \
                            .move_by_offset(-int(area.size["width"] * 0.75), 0).release().perform()
                        b.wait(lambda: not self.latest_in_view(), what="the map moved")
                        b.run("document.querySelector('button.follow').click()")
                        self.assertTrue(self.latest_in_view())
                        self.assertEqual(b.errors(), [])
                        # The server goes; a record is stored meanwhile; a new server starts on the port.
                        status, stderr = self.server.stop()
                        self.server.__exit__(None, None, None)
                        self.assertEqual(status, 0, stderr)
                        b.wait(lambda: b.run("return document.getElementById('live').textContent") == "reconnecting",
                               what="the page to see the server gone")
                        listener.send(datagrams(self.flight, meanwhile))
                        [missed] = listener.records(1)
                        self.server = Served(self.database, "--port", port)
                        b.wait_drawn(draws + 2, timeout=30)
                        self.assertEqual(b.run("return document.querySelector('#records tbody tr').dataset.start"),
                                         missed["start"])
                        self.assertEqual(b.run("return document.getElementById('live').textContent"), "live")
                        self.assertEqual(self.rows(), records + 2)
                        # Besides the stream's tries while no server listened (more of them the
                        # longer a busy machine takes to start one), nothing went wrong.
                        refused = f"{self.server.url.rstrip('/')}/api/events - Failed to load resource: " \
                                  "net::ERR_CONNECTION_REFUSED"
                        self.assertEqual([error for error in b.errors() if error != refused], [])
            finally:
                status, stderr = self.server.stop()
                self.server.__exit__(None, None, None)
            self.assertEqual(status, 0, stderr)
            status, _, stderr = listener.stop()
            self.assertEqual(status, 0, stderr)
        print(f"\nthe stored records were drawn {', '.join(f'{lag:.2f}' for lag in lags)} s after the listener "
              "printed them", file=sys.stderr)

    def test_an_outline_that_arrives_late_lies_beneath_the_track(self) -> None:
        b = self.browser
        with Served(self.database) as self.server:
            for size in SIZES:
                with self.subTest(size):
                    b.set_viewport(*SIZES[size])
                    b.block("*world-110m*")
                    try:
                        b.open(self.page())
                        self.assertIsNone(b.run("return document.getElementById('map').dataset.outline"))
                        self.assertGreater(b.run("return document.querySelectorAll('path.marker').length"), 0)
                    finally:
                        b.block()
                    # The page asks again, a second on, then two.
                    b.wait(lambda: b.run("return document.getElementById('map').dataset.outline") == "drawn",
                           timeout=10, what="the outline")
                    # The land in a pane of its own beneath the track's and the markers': painted under them.
                    order = b.run("const z = (s) => Number(getComputedStyle(document.querySelector(s)"
                                  ".closest('.leaflet-pane')).zIndex);"
                                  "return [z('path.outline'), z('path.track'), z('path.marker')]")
                    self.assertEqual(order, sorted(set(order)), order)
                    self.assertTrue(all(BLOCKED in error for error in b.errors()))
            self.server.stop()


if __name__ == "__main__":
    unittest.main()

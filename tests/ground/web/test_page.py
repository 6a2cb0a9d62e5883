# SPDX-License-Identifier: MIT
"""The page in a real browser (Debian's headless Chromium), offline, served
by ``tolvek-ground serve`` from a database the fixture flight was ingested
into: its map, plots and table hold what the flight holds, a row selects
its record everywhere, and a receiver's name that is markup stays text.

The run writes a screenshot of the page to TOLVEK_WEB_SCREENSHOT when set
(the README's picture)."""

from __future__ import annotations

import os
import re
import shutil
import tempfile
import time
import unittest

from selenium.common.exceptions import NoAlertPresentException
from selenium.webdriver.common.by import By

import flight_fixture as fixture
from browser import Browser
from served import Served, folder_database


def shown_time(start: float) -> str:
    import datetime

    return datetime.datetime.fromtimestamp(start, datetime.timezone.utc).strftime("%Y-%m-%d %H:%M:%SZ")


class PageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls) -> None:
        cls.folder = tempfile.mkdtemp(prefix="tolvek-page-")
        cls.database, cls.flight = folder_database(cls.folder)
        cls.server = Served(cls.database)
        try:
            cls.browser = Browser()
        except BaseException:
            cls.server.stop()
            raise

    @classmethod
    def tearDownClass(cls) -> None:
        try:
            cls.browser.close()
            status, stderr = cls.server.stop()
            assert status == 0, stderr
        finally:
            shutil.rmtree(cls.folder)

    def setUp(self) -> None:
        self.browser.open(self.server.url)

    def tearDown(self) -> None:
        self.assertEqual(self.browser.errors(), [])

    def row_of(self, number: int):
        start = shown_time(self.flight.start(number))
        return self.browser.driver.find_element(By.CSS_SELECTOR, f'#records tbody tr[data-start="{start.replace(" ", "T")}"]')

    def test_the_map_holds_a_marker_per_position_and_one_unbroken_track(self) -> None:
        b = self.browser
        positioned = self.flight.positioned()
        partial = [n for n in positioned if self.flight.expected[n][0] == "partial"]
        self.assertEqual(b.run("return document.querySelectorAll('path.marker').length"), len(positioned))
        self.assertEqual(b.run("return document.querySelectorAll('path.marker.partial').length"), len(partial))
        self.assertEqual(b.run("return document.querySelectorAll('path.marker.latest').length"), 1)
        # The latest marker is the newest record's: its popup names its start.
        b.run("document.querySelector('path.marker.latest').dispatchEvent(new MouseEvent('click', {bubbles: true}))")
        popup = b.wait(lambda: b.run("const p = document.querySelector('.leaflet-popup-content');"
                                     "return p && p.textContent"), what="the popup")
        self.assertIn(shown_time(self.flight.start(positioned[-1])), popup)
        # One path through every position, across 180° without a jump over the map.
        [track] = b.run("return [...document.querySelectorAll('path.track')].map(p => p.getAttribute('d'))")
        self.assertEqual(track.count("M"), 1, track)
        # Leaflet leaves out points on a straight line, so the path's ends are
        # compared with the first and the last marker.
        xs = [float(x) for x in re.findall(r"[ML](-?[\d.]+) ", track)]
        markers = b.run("return [...document.querySelectorAll('path.marker')].map(p => p.getBBox())"
                        ".map(box => box.x + box.width / 2)")
        self.assertAlmostEqual(xs[0], markers[0], delta=1.5)
        self.assertAlmostEqual(xs[-1], markers[-1], delta=1.5)
        width = b.run("return document.getElementById('map').clientWidth")
        self.assertTrue(all(later > earlier for earlier, later in zip(markers, markers[1:])), "the flight runs east")
        self.assertLess(max(later - earlier for earlier, later in zip(markers, markers[1:])), width / 4)

    def test_each_plot_holds_the_values_of_the_records_that_carry_its_field(self) -> None:
        b = self.browser
        cases = [("altitude_m", lambda v: v), ("voltage_mv", lambda v: v / 1000),
                 ("latitude_e4", lambda v: v / 10000), ("phase", ["ground", "ascent", "float", "descent"].index),
                 ("gps_fix", int)]
        for name, shown in cases:
            with self.subTest(name):
                points = b.run("const c = Chart.getChart(document.querySelector("
                               f"'.plot[data-field={name}] canvas')); return c.data.datasets[0].data", )
                expected = [(self.flight.start(n), shown(fields[name]))
                            for n, (_, fields) in sorted(self.flight.expected.items()) if name in fields]
                self.assertEqual([(p["x"], p["y"]) for p in points], [(x, float(y)) for x, y in expected])
        stepped = b.run("return Chart.getChart(document.querySelector('.plot[data-field=phase] canvas'))"
                        ".data.datasets[0].stepped")
        self.assertEqual(stepped, "before")
        self.assertEqual(b.run("return document.querySelector('.plot[data-field=voltage_mv] h2').textContent"),
                         "voltage_mv (V)")

    def test_the_table_lists_records_newest_first_with_why_they_are_partial_or_rejected(self) -> None:
        b = self.browser
        rows = b.run("return [...document.querySelectorAll('#records tbody tr')].map(r => "
                     "[...r.cells].map(c => c.textContent))")
        headings = b.run("return [...document.querySelectorAll('#records th')].map(h => h.textContent)")
        self.assertEqual(len(rows), fixture.RECORDS)
        column = {name: headings.index(name) for name in ("start", "status", "missing", "reason", "receivers",
                                                           "altitude_m (m)")}
        numbers = sorted(self.flight.expected, reverse=True)
        self.assertEqual([row[column["start"]] for row in rows], [shown_time(self.flight.start(n)) for n in numbers])
        reasons = {number: row[column["reason"]] for number, row in zip(numbers, rows)}
        self.assertEqual({n: reasons[n] for n in (5, 11, 15, 20)},
                         {5: "frame 1 missing", 11: "frame 2 missing", 15: "check failed", 20: "frame 0 missing"})
        by_number = dict(zip(numbers, rows))
        self.assertEqual(by_number[15][column["status"]], "rejected")
        self.assertEqual(by_number[5][column["missing"]], "1")
        self.assertEqual(by_number[7][column["altitude_m (m)"]], str(fixture.values(7)["altitude_m"]))
        self.assertEqual(by_number[7][column["receivers"]], "DL1ABC, K1XYZ, VK2QQ")

    def test_a_row_selects_its_marker_popup_and_points(self) -> None:
        b = self.browser
        self.row_of(11).click()
        popup = b.wait(lambda: b.run("const p = document.querySelector('.leaflet-popup-content');"
                                     "return p && p.textContent"), what="the popup")
        self.assertIn(shown_time(self.flight.start(11)), popup)
        self.assertIn(f"altitude_m (m){fixture.values(11)['altitude_m']} m", popup)
        self.assertIn("statuspartial", popup)
        self.assertIn("reasonframe 2 missing", popup)
        self.assertEqual(b.run("return document.querySelectorAll('path.marker.selected').length"), 1)
        self.assertIn("selected", self.row_of(11).get_attribute("class"))
        # Record 11 is the 11th of those carrying an altitude (only 5 lacks it before it).
        active = b.run("const c = Chart.getChart(document.querySelector('.plot[data-field=altitude_m] canvas'));"
                       "return c.getActiveElements().map(e => c.data.datasets[0].data[e.index].x)")
        self.assertEqual(active, [self.flight.start(11)])

    def test_a_receiver_named_in_markup_shows_as_text_and_runs_nothing(self) -> None:
        b = self.browser
        row = self.row_of(fixture.HOSTILE_RECORD)
        self.assertIn(fixture.HOSTILE_STORED, row.find_element(By.CSS_SELECTOR, "td.receivers").text)
        row.click()
        popup = b.wait(lambda: b.run("const p = document.querySelector('.leaflet-popup-content');"
                                     "return p && p.textContent"), what="the popup")
        self.assertIn(fixture.HOSTILE_STORED, popup)
        # The record's receivers on the map, each joined to it, the hostile one by name too.
        receivers = b.run("return [...document.querySelectorAll('path.receiver')].map(p => p.dataset.receiver)")
        self.assertEqual(sorted(receivers), sorted(["DL1ABC", "K1XYZ", "VK2QQ", fixture.HOSTILE_STORED]))
        self.assertEqual(b.run("return document.querySelectorAll('path.heard').length"), 4)
        b.run("document.querySelector(`path.receiver[data-receiver='${arguments[0]}']`)"
              ".dispatchEvent(new MouseEvent('mouseover', { bubbles: true }))", fixture.HOSTILE_STORED)
        tooltip = b.wait(lambda: b.run("const t = document.querySelector('.leaflet-tooltip');"
                                       "return t && t.textContent"), what="the receiver's tooltip")
        self.assertEqual(tooltip, fixture.HOSTILE_STORED)
        self.assertEqual(b.run("return document.querySelectorAll('img').length"), 0)
        with self.assertRaises(NoAlertPresentException):
            b.driver.switch_to.alert.text  # noqa: B018 - asking is the test

    def test_screenshot(self) -> None:
        """Not a check: the picture of the page the README shows."""
        path = os.environ.get("TOLVEK_WEB_SCREENSHOT")
        if not path:
            self.skipTest("TOLVEK_WEB_SCREENSHOT names no file")
        # Clicked from the script, so that the table does not scroll sideways to the cell.
        self.browser.run("arguments[0].click()", self.row_of(fixture.RECORDS - 2))
        self.browser.wait(lambda: self.browser.run("return document.querySelector('.leaflet-popup-content')"))
        time.sleep(1.0)  # the popup fades in, the map pans to it
        os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
        self.assertTrue(self.browser.driver.save_screenshot(path))


if __name__ == "__main__":
    unittest.main()

# SPDX-License-Identifier: MIT
"""A flight's page in a real browser (Debian's headless Chromium), offline,
served by ``tolvek-ground serve`` from a database the fixture flight was
ingested into, at a desktop's size and a phone's (390 x 844): the "now"
panel, the map, the plots and the table hold what the flight holds, a row
selects its record everywhere with its receivers' reports, a drag across a
plot shows a span everywhere, a receiver's name that is markup stays text,
and on a phone the page is laid out for a finger.

The run writes a screenshot of the page to TOLVEK_WEB_SCREENSHOT when set."""

from __future__ import annotations

import datetime
import json
import math
import os
import re
import time
import unittest

from selenium.common.exceptions import NoAlertPresentException
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By

import flight_fixture as fixture
from served_page import ServedPage
from tolvek_ground.locator import locator_centre

PLACES = {name: locator_centre(grid) for name, grid, _ in fixture.RECEIVERS}


def shown_time(start: float) -> str:
    return datetime.datetime.fromtimestamp(start, datetime.timezone.utc).strftime("%Y-%m-%d %H:%M:%SZ")


def where(number: int) -> tuple[float, float]:
    values = fixture.values(number)
    return values["latitude_e4"] / 1e4, values["longitude_e4"] / 1e4


def km(a: tuple[float, float], b: tuple[float, float]) -> float:
    (lat1, lon1), (lat2, lon2) = [(math.radians(lat), math.radians(lon)) for lat, lon in (a, b)]
    h = math.sin((lat2 - lat1) / 2) ** 2 + math.cos(lat1) * math.cos(lat2) * math.sin((lon2 - lon1) / 2) ** 2
    return 2 * 6371.0088 * math.asin(math.sqrt(h))


def km_text(value: float) -> str:
    return f"{value:.1f} km" if value < 10 else f"{round(value):,} km"


def maidenhead(lat: float, lon: float) -> str:
    x, y = (lon + 180) % 360, lat + 90
    return (chr(65 + int(x // 20)) + chr(65 + int(y // 10)) + str(int(x % 20 // 2)) + str(int(y % 10))
            + chr(97 + int(x % 2 * 12)) + chr(97 + int(y % 1 * 24)))


def sun_elevation(lat: float, lon: float, moment: float) -> float:
    """Declination by Cooper's formula and the hour angle from the equation of time: a second way to the sun."""
    day = datetime.datetime.fromtimestamp(moment, datetime.timezone.utc)
    n = day.timetuple().tm_yday
    declination = math.radians(23.44) * math.sin(math.radians(360 / 365 * (284 + n)))
    b = math.radians(360 / 365 * (n - 81))
    equation = 9.87 * math.sin(2 * b) - 7.53 * math.cos(b) - 1.5 * math.sin(b)
    solar = (day.hour * 60 + day.minute + day.second / 60 + lon * 4 + equation) / 60
    hour = math.radians(15 * (solar - 12))
    phi = math.radians(lat)
    return math.degrees(math.asin(math.sin(phi) * math.sin(declination)
                                  + math.cos(phi) * math.cos(declination) * math.cos(hour)))


class PageChecks(ServedPage):
    def setUp(self) -> None:
        self.browser.open(self.server.url.rstrip("/") + "/flight/tracker")

    def tearDown(self) -> None:
        self.assertEqual(self.browser.errors(), [])

    def row_of(self, number: int):
        start = shown_time(self.flight.start(number))
        return self.browser.driver.find_element(By.CSS_SELECTOR, f'#records tbody tr[data-start="{start.replace(" ", "T")}"]')

    def tap_row(self, number: int) -> None:
        # Scrolled to and clicked from the script, so that a wide table does not scroll sideways.
        self.browser.run("arguments[0].scrollIntoView({block: 'center'}); arguments[0].click()", self.row_of(number))

    def chart(self, field: str, script: str):
        """``script`` run with ``c`` the plot of ``field``, scrolled into view: a plot is drawn once in view."""
        plot = f".plot[data-field=\"{field}\"]"
        self.browser.run(f"document.querySelector('{plot}').scrollIntoView({{block: 'center'}})")
        self.browser.wait(lambda: self.browser.run(f"return document.querySelector('{plot}').dataset.drawn") == "yes",
                          what=f"the plot of {field}")
        return self.browser.run(f"const c = Chart.getChart(document.querySelector('{plot} canvas'));" + script)

    def popup(self) -> str:
        return self.browser.wait(lambda: self.browser.run("const p = document.querySelector('.leaflet-popup-content');"
                                                          "return p && p.textContent"), what="the popup")

    def within(self, inner: dict, outer: dict, slack: float = 1.0) -> bool:
        return (inner["left"] >= outer["left"] - slack and inner["right"] <= outer["right"] + slack
                and inner["top"] >= outer["top"] - slack and inner["bottom"] <= outer["bottom"] + slack)

    def rect(self, script: str) -> dict:
        return self.browser.run(f"const r = ({script}).getBoundingClientRect();"
                                "return {left: r.left, right: r.right, top: r.top, bottom: r.bottom}")

    def test_now_says_where_how_high_how_fast_when_heard_by_whom_and_the_sun(self) -> None:
        b = self.browser
        items = b.run("return Object.fromEntries([...document.querySelectorAll('#now dd')]"
                      ".map(d => [d.dataset.item, d.textContent]))")
        positioned = self.flight.positioned()
        last, before = positioned[-1], positioned[-2]
        lat, lon = where(last)
        speed = km(where(before), where(last)) / ((self.flight.start(last) - self.flight.start(before)) / 3600)
        travelled = sum(km(where(a), where(b_)) for a, b_ in zip(positioned, positioned[1:]))
        heard = self.flight.start(fixture.RECORDS - 1) + 2 * fixture.SCHEMA.interval_slots * fixture.SLOT_SECONDS
        farthest = max(PLACES, key=lambda name: km((lat, lon), PLACES[name]))
        self.assertEqual(items["position"], f"{abs(lat):.4f}° S, {abs(lon):.4f}° W {maidenhead(lat, lon)}")
        self.assertEqual(items["as-of"], shown_time(self.flight.start(last)))
        self.assertEqual(items["altitude"], f"{fixture.values(last)['altitude_m']:,} m")
        self.assertRegex(items["speed"], rf"^{round(speed)} km/h, course \d+° \((E|ENE)\)$")
        self.assertEqual(items["climb"], "+0.1 m/s")
        self.assertEqual(items["distance"], f"{km_text(km(where(0), (lat, lon)))}, {km_text(travelled)} travelled")
        self.assertRegex(items["heard"], rf"^{re.escape(shown_time(heard))}, \d+ min ago$")
        self.assertEqual(items["receivers"], "3: DL1ABC, K1XYZ, VK2QQ")
        self.assertEqual(items["farthest"], f"{farthest}, {km_text(km((lat, lon), PLACES[farthest]))}")
        elevation = sun_elevation(lat, lon, time.time())
        if abs(elevation) > 3:
            side = "above" if elevation > 0 else "below"
            self.assertRegex(items["sun"], rf"^\d+° {side} the horizon")
            shown = int(re.match(r"\d+", items["sun"]).group())
            self.assertAlmostEqual(shown, abs(elevation), delta=2.5)
        if elevation < -8:
            self.assertRegex(items["sun"], r"sunrise there at \d\d:\d\dZ \(in .*\), when it is expected to wake$")
        labels = b.run("return [...document.querySelectorAll('#now dt')].map(d => d.textContent)")
        self.assertIn("from launch", labels)
        # The header says it too, as plainly as the rest.
        self.assertRegex(b.run("return document.getElementById('heard').textContent"), r"^heard \d+ min ago$")
        self.assertEqual(b.run("return getComputedStyle(document.getElementById('heard')).opacity"), "1")

    def test_the_map_holds_a_marker_per_position_and_one_track_in_the_flights_colour(self) -> None:
        b = self.browser
        positioned = self.flight.positioned()
        partial = [n for n in positioned if self.flight.expected[n][0] == "partial"]
        self.assertEqual(b.run("return document.querySelectorAll('path.marker').length"), len(positioned))
        self.assertEqual(b.run("return document.querySelectorAll('path.marker.partial').length"), len(partial))
        self.assertEqual(b.run("return document.querySelectorAll('path.marker.latest').length"), 1)
        # One path through every position, across 180° without a jump over the map.
        [track] = b.run("return [...document.querySelectorAll('path.track')].map(p => p.getAttribute('d'))")
        self.assertEqual(track.count("M"), 1, track)
        xs = [float(x) for x in re.findall(r"[ML](-?[\d.]+) ", track)]
        markers = b.run("return [...document.querySelectorAll('path.marker')].map(p => p.getBBox())"
                        ".map(box => box.x + box.width / 2)")
        self.assertAlmostEqual(xs[0], markers[0], delta=1.5)
        self.assertAlmostEqual(xs[-1], markers[-1], delta=1.5)
        width = b.run("return document.getElementById('map').clientWidth")
        self.assertTrue(all(later > earlier for earlier, later in zip(markers, markers[1:])), "the flight runs east")
        self.assertLess(max(later - earlier for earlier, later in zip(markers, markers[1:])), width / 4)
        # The flight's colour, the same on the track, the markers and the plots.
        colour = self.server_colour()
        rgb = "rgb({}, {}, {})".format(*(int(colour[i:i + 2], 16) for i in (1, 3, 5)))
        self.assertEqual(b.run("return getComputedStyle(document.querySelector('path.track')).stroke"), rgb)
        self.assertEqual(b.run("return getComputedStyle(document.querySelector('path.marker.complete')).fill"), rgb)
        self.assertEqual(self.chart("altitude_m", "return c.data.datasets[0].borderColor"), colour)
        # The outline lies beneath the track whenever it came.
        self.assertEqual(b.run("return document.getElementById('map').dataset.outline"), "drawn")
        self.assertEqual(b.run("const x = document.querySelector('path.outline').closest('.leaflet-pane');"
                               "const t = document.querySelector('path.track').closest('.leaflet-pane');"
                               "return Number(getComputedStyle(x).zIndex) < Number(getComputedStyle(t).zIndex)"), True)

    def server_colour(self) -> str:
        return json.loads(self.server.get("/api/flights")[2])["flights"][0]["colour"]

    def test_plots_are_labelled_in_units_on_round_utc_ticks_with_every_value_named(self) -> None:
        b = self.browser
        cases = [("altitude_m", lambda v: v), ("voltage_mv", lambda v: v / 1000),
                 ("latitude_e4", lambda v: v / 10000), ("phase", ["ground", "ascent", "float", "descent"].index),
                 ("gps_fix", int)]
        for name, shown in cases:
            with self.subTest(name):
                points = self.chart(name, "return c.data.datasets[0].data")
                expected = [(self.flight.start(n), shown(fields[name]))
                            for n, (_, fields) in sorted(self.flight.expected.items()) if name in fields]
                self.assertEqual([(p["x"], p["y"]) for p in points], [(x, float(y)) for x, y in expected])
        headings = b.run("return Object.fromEntries([...document.querySelectorAll('.plot')]"
                         ".map(p => [p.dataset.field, p.querySelector('h2').textContent]))")
        self.assertEqual({name: headings[name] for name in ("latitude_e4", "voltage_mv", "gps_fix", "counter",
                                                            "ground speed", "climb rate")},
                         {"latitude_e4": "Latitude (°)", "voltage_mv": "Battery (V)", "gps_fix": "GPS fix",
                          "counter": "Counter", "ground speed": "Ground speed (km/h)", "climb rate": "Climb rate (m/s)"})
        self.assertEqual(self.chart("phase", "return c.scales.y.ticks.map(t => t.label)"),
                         ["ground", "ascent", "float", "descent"])
        self.assertEqual(self.chart("gps_fix", "return c.scales.y.ticks.map(t => t.label)"), ["no", "yes"])
        self.assertEqual(self.chart("phase", "return c.data.datasets[0].stepped"), "before")
        first, last = self.flight.start(0), self.flight.start(fixture.RECORDS - 1)
        for name in ("altitude_m", "ground speed"):
            with self.subTest(name):
                scale = self.chart(name, "return {min: c.scales.x.min, max: c.scales.x.max, title: "
                                         "c.options.scales.x.title.text, ticks: c.scales.x.ticks.map(t => [t.value, t.label])}")
                self.assertEqual((scale["min"], scale["max"], scale["title"]), (first, last, "UTC"))
                values = [value for value, _ in scale["ticks"]]
                self.assertGreaterEqual(len(values), 2)
                step = values[1] - values[0]
                self.assertIn(step, (600, 900, 1800, 3600, 7200, 10800))
                self.assertTrue(all(value % step == 0 and first <= value <= last for value in values))
                for value, label in scale["ticks"]:
                    moment = datetime.datetime.fromtimestamp(value, datetime.timezone.utc)
                    self.assertEqual(label, moment.strftime("%m-%d" if value % 86400 == 0 else "%H:%M"))
        # The computed ground speed at the latest position: from the one before, ten minutes earlier.
        positioned = self.flight.positioned()
        speed = km(where(positioned[-2]), where(positioned[-1])) * 6
        self.assertAlmostEqual(self.chart("ground speed", "return c.data.datasets[0].data.at(-1).y"), speed, delta=0.01)

    def test_the_table_lists_records_newest_first_with_why_they_are_partial_or_rejected(self) -> None:
        b = self.browser
        rows = b.run("return [...document.querySelectorAll('#records tbody tr')].map(r => "
                     "[...r.cells].map(c => c.textContent))")
        headings = b.run("return [...document.querySelectorAll('#records th')].map(h => h.textContent)")
        self.assertEqual(len(rows), fixture.RECORDS)
        column = {name: headings.index(name) for name in ("start", "status", "missing", "reason", "receivers",
                                                           "Altitude (m)", "Battery (V)")}
        numbers = sorted(self.flight.expected, reverse=True)
        self.assertEqual([row[column["start"]] for row in rows], [shown_time(self.flight.start(n)) for n in numbers])
        reasons = {number: row[column["reason"]] for number, row in zip(numbers, rows)}
        self.assertEqual({n: reasons[n] for n in (5, 11, 15, 20)},
                         {5: "frame 1 missing", 11: "frame 2 missing", 15: "check failed", 20: "frame 0 missing"})
        by_number = dict(zip(numbers, rows))
        self.assertEqual(by_number[15][column["status"]], "rejected")
        self.assertEqual(by_number[5][column["missing"]], "1")
        self.assertEqual(by_number[7][column["Altitude (m)"]], str(fixture.values(7)["altitude_m"]))
        self.assertEqual(by_number[7][column["Battery (V)"]], f"{fixture.values(7)['voltage_mv'] / 1000:.3f}")
        self.assertEqual(by_number[7][column["receivers"]], "DL1ABC, K1XYZ, VK2QQ")

    def test_a_row_shows_its_record_its_receivers_reports_and_fits_them_in_view(self) -> None:
        b = self.browser
        self.tap_row(11)
        popup = self.popup()
        self.assertIn(shown_time(self.flight.start(11)), popup)
        self.assertIn(f"Altitude (m){fixture.values(11)['altitude_m']} m", popup)
        self.assertIn("statuspartial", popup)
        self.assertIn("reasonframe 2 missing", popup)
        self.assertEqual(b.run("return document.querySelectorAll('path.marker.selected').length"), 1)
        self.assertIn("selected", self.row_of(11).get_attribute("class"))
        # The record and every receiver of it in view, each line labelled with its length.
        time.sleep(0.3)  # the popup fades in
        map_rect = self.rect("document.getElementById('map')")
        viewport = {"left": 0, "top": 0, "right": self.VIEWPORT[0], "bottom": self.VIEWPORT[1]}
        for script in ["document.querySelector('path.marker.selected')",
                       *[f"document.querySelector(\"path.receiver[data-receiver='{name}']\")" for name in PLACES]]:
            with self.subTest(script):
                self.assertTrue(self.within(self.rect(script), map_rect), script)
        self.assertTrue(self.within(self.rect("document.querySelector('.leaflet-popup')"), map_rect), "popup")
        self.assertTrue(self.within(self.rect("document.querySelector('.leaflet-popup')"), viewport), "popup")
        distances = {km_text(km(where(11), place)) for place in PLACES.values()}
        self.assertEqual(set(b.run("return [...document.querySelectorAll('.leaflet-tooltip.distance')]"
                                   ".map(t => t.textContent)")), distances)
        # The receivers' reports, farthest first: call, locator, distance, SNR, frequency, frames.
        rows = b.wait(lambda: b.run("return [...document.querySelectorAll('#record table.receptions tr')]"
                                    ".slice(1).map(r => [...r.cells].map(c => c.textContent))"), what="the reports")
        expected = sorted(
            ([name, grid, km_text(km(where(11), PLACES[name])), "-18 / -18 dB",
              f"{round((14_095_600 + 1500 + error) / 1e6, 6):.6f} MHz", "0, 1"]
             for name, grid, error in fixture.RECEIVERS), key=lambda row: -km(where(11), PLACES[row[0]]))
        self.assertEqual(rows, expected)
        lines = b.run("return [...document.querySelectorAll('#record details.spots li')].map(l => l.textContent)")
        self.assertEqual(len(lines), 2 * len(fixture.RECEIVERS) + 1)
        frame = fixture.SCHEMA.encode(fixture.values(11))[0]
        found = re.fullmatch(rf"{re.escape(shown_time(self.flight.start(11)))} frame 0 {re.escape(frame)} heard by "
                             r"DL1ABC JO62qm at -18 dB, 14\.097100 MHz \(spots\.csv line (\d+)\)", lines[0])
        self.assertTrue(found, lines[0])
        with open(os.path.join(self.folder, "spots.csv"), encoding="utf-8") as file:
            spot = file.read().splitlines()[int(found.group(1)) - 1]
        self.assertIn(",DL1ABC,JO62qm,-18,", spot)
        self.assertEqual(lines[-1], "frame 2 not heard")
        # Its points marked on the plots, those out of view too once they come into it.
        for field in ("altitude_m", "climb rate"):
            active = self.chart(field, "return c.getActiveElements().map(e => c.data.datasets[0].data[e.index].x)")
            self.assertEqual(active, [self.flight.start(11)], field)

    def test_a_drag_across_a_plot_shows_that_span_on_the_map_and_the_table(self) -> None:
        b = self.browser
        self.chart("altitude_m", "return 0")
        canvas = b.driver.find_element(By.CSS_SELECTOR, '.plot[data-field="altitude_m"] canvas')
        width = canvas.size["width"]
        ActionChains(b.driver).move_to_element_with_offset(canvas, -width // 4, 0).click_and_hold() \
            .move_by_offset(width // 3, 0).release().perform()
        span = b.wait(lambda: self.chart("altitude_m", "return c.options.scales.x.min !== c.data.datasets[0].data[0].x"
                                                       " && [c.scales.x.min, c.scales.x.max]"), what="the span")
        inside = [n for n in self.flight.expected if span[0] <= self.flight.start(n) <= span[1]]
        self.assertTrue(0 < len(inside) < fixture.RECORDS, span)
        shown = b.run("return [...document.querySelectorAll('#records tbody tr')].filter(r => !r.hidden).length")
        self.assertEqual(shown, len(inside))
        markers = b.run("return document.querySelectorAll('path.marker').length")
        self.assertEqual(markers, len([n for n in inside if n in self.flight.positioned()]))
        self.assertFalse(b.run("return document.getElementById('span').hidden"))
        b.run("document.getElementById('span-all').click()")
        self.assertEqual(b.run("return [...document.querySelectorAll('#records tbody tr')].filter(r => !r.hidden)"
                               ".length"), fixture.RECORDS)
        self.assertEqual(b.run("return document.querySelectorAll('path.marker').length"), len(self.flight.positioned()))

    def test_a_receiver_named_in_markup_shows_as_text_and_runs_nothing(self) -> None:
        b = self.browser
        row = self.row_of(fixture.HOSTILE_RECORD)
        self.assertIn(fixture.HOSTILE_STORED, row.find_element(By.CSS_SELECTOR, "td.receivers").text)
        self.tap_row(fixture.HOSTILE_RECORD)
        self.assertIn(fixture.HOSTILE_STORED, self.popup())
        # The record's receivers on the map, each joined to it and named, the hostile one by name too.
        receivers = b.run("return [...document.querySelectorAll('path.receiver')].map(p => p.dataset.receiver)")
        self.assertEqual(sorted(receivers), sorted([*PLACES, fixture.HOSTILE_STORED]))
        self.assertEqual(b.run("return document.querySelectorAll('path.heard').length"), 4)
        names = b.run("return [...document.querySelectorAll('.leaflet-tooltip.receiver-name')].map(t => t.textContent)")
        self.assertIn(fixture.HOSTILE_STORED, names)
        reports = b.wait(lambda: b.run("return [...document.querySelectorAll('#record table.receptions tr')]"
                                       ".map(r => r.cells[0].textContent)"), what="the reports")
        self.assertIn(fixture.HOSTILE_STORED, reports)
        self.assertEqual(b.run("return document.querySelectorAll('img').length"), 0)
        with self.assertRaises(NoAlertPresentException):
            b.driver.switch_to.alert.text  # noqa: B018 - asking is the test


class DesktopPageTest(PageChecks, unittest.TestCase):
    def test_screenshot(self) -> None:
        """Not a check: a picture of the page (the README's is of a rehearsed flight)."""
        path = os.environ.get("TOLVEK_WEB_SCREENSHOT")
        if not path:
            self.skipTest("TOLVEK_WEB_SCREENSHOT names no file")
        self.tap_row(fixture.RECORDS - 2)
        self.popup()
        time.sleep(1.0)  # the popup fades in
        self.browser.run("window.scrollTo(0, 0)")
        os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
        self.assertTrue(self.browser.driver.save_screenshot(path))


class PhonePageTest(PageChecks, unittest.TestCase):
    VIEWPORT = (390, 844, True)

    def test_the_layout_is_for_a_finger(self) -> None:
        b = self.browser
        self.assertEqual(b.run("return document.documentElement.clientWidth"), 390)
        header = self.rect("document.querySelector('header')")
        self.assertLessEqual(header["bottom"] - header["top"], 56, "the header is one line")
        tops = b.run("return [...document.querySelector('header').children].filter(e => e.offsetParent)"
                     ".map(e => e.getBoundingClientRect().top)")
        self.assertLess(max(tops) - min(tops), 20, tops)
        self.assertEqual(b.run("return document.documentElement.scrollWidth"), 390, "nothing runs off sideways")
        map_rect = self.rect("document.getElementById('map')")
        self.assertLessEqual(map_rect["top"], 60)
        self.assertGreaterEqual(map_rect["bottom"] - map_rect["top"], 0.6 * 844, "the map is most of the first screen")
        # The "now" panel comes straight after the map, the table before the plots.
        order = b.run("return ['#now', '#table-box', '#plots-box'].map(s => document.querySelector(s)"
                      ".getBoundingClientRect().top)")
        self.assertEqual(order, sorted(order))
        self.assertLess(order[0], map_rect["bottom"] + 20)
        targets = b.run("return ['#more', '.leaflet-control-zoom-in', '.leaflet-control-zoom-out', "
                        "'#records tbody tr'].map(s => { const r = document.querySelector(s).getBoundingClientRect();"
                        " return [s, Math.round(r.width), Math.round(r.height)]; })")
        for selector, width, height in targets:
            with self.subTest(selector):
                self.assertGreaterEqual(min(width, height), 44)
        self.assertGreaterEqual(b.run("return document.querySelector('path.marker').getBBox().width"), 12)
        # The span and exports open from the header's button.
        self.assertFalse(b.run("return document.getElementById('exports').offsetParent !== null"))
        b.run("document.getElementById('more').click()")
        self.assertTrue(b.run("return document.getElementById('exports').offsetParent !== null"))
        b.run("document.getElementById('more').click()")

    def test_a_tap_beside_a_marker_takes_it_and_a_tapped_row_shows_its_record_in_view(self) -> None:
        b = self.browser
        b.run("window.scrollTo(0, 0)")
        target = self.rect("document.querySelector('path.marker.latest').previousElementSibling || "
                           "document.querySelector('path.marker')")
        element = b.driver.find_element(By.ID, "map")
        box = self.rect("document.getElementById('map')")
        x = (target["left"] + target["right"]) / 2 - box["left"]
        y = (target["top"] + target["bottom"]) / 2 - box["top"] + 15
        size = element.size
        ActionChains(b.driver).move_to_element_with_offset(element, x - size["width"] / 2, y - size["height"] / 2) \
            .click().perform()
        b.wait(lambda: b.run("return document.querySelectorAll('path.marker.selected').length") == 1,
               what="the marker beside the tap chosen")
        # A row far below the map: tapped, the map and the record's popup are in view.
        self.tap_row(3)
        self.assertIn(shown_time(self.flight.start(3)), self.popup())
        time.sleep(0.3)
        viewport = {"left": 0, "top": 0, "right": 390, "bottom": 844}
        self.assertTrue(self.within(self.rect("document.querySelector('.leaflet-popup')"), viewport))
        self.assertTrue(self.within(self.rect("document.querySelector('path.marker.selected')"), viewport))


if __name__ == "__main__":
    unittest.main()

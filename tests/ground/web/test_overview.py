# SPDX-License-Identifier: MIT
"""The flights' overview and each flight's own page, in headless Chromium
at a desktop's size and a phone's, on a database of three flights: the
fixture's, a second one far from it, and one whose schema gives no
position. The overview names each flight with when it was last heard,
where it last was and how high, on one map in its colour; a flight's page
has its own address, draws the flight in the same colour, and says on its
map why a flight has no track."""

from __future__ import annotations

import copy
import json
import os
import time
import unittest

import flight_fixture as fixture
from served_page import ServedPage
from tolvek_ground.archive.span import FOLLOWED_KIND
from tolvek_ground.records import Schema
from tolvek_ground.station import Store

SIZES = {"desktop": (1400, 1000, False), "phone": (390, 844, True)}


def other_flight(folder: str, name: str, roles: bool, hours_before: float) -> str:
    """A schema like the fixture's under another name, with or without its
    roles, and the spots of six records of it, ending ``hours_before`` the
    fixture's last, 20° north and 60° west of it."""
    with open(fixture.SCHEMA_PATH, encoding="utf-8") as file:
        definition = copy.deepcopy(json.load(file))
    definition["name"] = name
    if not roles:
        for field in definition["fields"]:
            for key in ("role", "unit", "scale"):
                field.pop(key, None)
    schema = Schema.from_dict(definition)
    path = os.path.join(folder, f"{name}.json")
    with open(path, "w", encoding="utf-8") as file:
        json.dump(definition, file)
    last = fixture.first_slot() + (fixture.RECORDS - 1) * schema.start_every - int(hours_before * 30)
    last -= (last - schema.start_offset) % schema.start_every
    lines = []
    for number in range(6):
        values = fixture.values(number)
        values["latitude_e4"] += 200_000
        values["longitude_e4"] -= 600_000
        lines += fixture.spot_lines(schema.encode(values), last - (5 - number) * schema.start_every, (0, 1, 2),
                                    spot_id=1000 + number)
    source = fixture.write(os.path.join(folder, f"{name}.csv"), lines)
    done = fixture.program("ingest", "--schema", path, "--db", os.path.join(folder, "station.db"), source)
    assert done.returncode == 0, done.stderr
    return name


class OverviewTest(ServedPage, unittest.TestCase):
    @classmethod
    def more(cls, folder: str) -> None:
        other_flight(folder, "second", roles=True, hours_before=2)
        other_flight(folder, "plain", roles=False, hours_before=4)
        # "second" followed through the archive, as follow keeps its position.
        answered = int(time.time()) - 300
        with Store(os.path.join(folder, "station.db")) as store, store.transaction():
            source = store.source_id("f" * 64, 0, "https://db1.wspr.live/ wspr.rx followed", None, FOLLOWED_KIND)
            store.set_progress(source, "wspr", ["second"], answered, False, answered, 7, 21, {})

    @property
    def stored(self) -> dict[str, list]:
        with Store(self.database, read_only=True) as store:
            return {flight.name: list(store.records(schema=flight.name)) for flight in store.flights()}

    @property
    def listed(self) -> list[dict]:
        return json.loads(self.server.get("/api/flights")[2])["flights"]

    def test_the_overview_names_each_flight_its_state_and_place_in_its_colour(self) -> None:
        colours = {flight["name"]: flight["colour"] for flight in self.listed}
        self.assertEqual(len(set(colours.values())), 3, "flights side by side have colours of their own")
        for size, viewport in SIZES.items():
            with self.subTest(size):
                self.browser.set_viewport(*viewport)
                self.check_overview(size, colours)

    def check_overview(self, size: str, colours: dict[str, str]) -> None:
        b = self.browser
        b.open(self.server.url)
        items = b.run("return [...document.querySelectorAll('li.flight')].map(li => [li.dataset.flight,"
                      " Object.fromEntries([...li.querySelectorAll('dd')].map(d => [d.dataset.item, d.textContent])),"
                      " getComputedStyle(li.querySelector('.swatch')).backgroundColor,"
                      " li.querySelector('a.name').getAttribute('href'),"
                      " li.querySelector('a.name').getBoundingClientRect().height])")
        self.assertEqual([name for name, *_ in items], ["tracker", "second", "plain"])
        by_name = {name: rest for name, *rest in items}
        values = fixture.values(self.flight.positioned()[-1])
        facts, _, href, height = by_name["tracker"]
        self.assertEqual(facts["position"], f"{abs(values['latitude_e4']) / 1e4:.4f}° S, "
                                            f"{abs(values['longitude_e4']) / 1e4:.4f}° W AF38sm")
        self.assertEqual(facts["altitude"], f"{values['altitude_m']:,} m")
        self.assertRegex(facts["heard"], r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\dZ, \d+ min ago$")
        self.assertEqual(facts["records"], f"{fixture.RECORDS} (WSPR)")
        self.assertNotIn("archive", facts, "a flight not followed says nothing of the archive")
        self.assertRegex(by_name["second"][0]["archive"],
                         r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\dZ, 5 min ago: 7 spots of its frames$")
        self.assertEqual(href, "/flight/tracker")
        if size == "phone":
            self.assertGreaterEqual(height, 44)
        self.assertEqual(by_name["plain"][0]["position"], "no record gives a position")
        self.assertEqual({name: rest[1] for name, rest in by_name.items()},
                         {name: rgb(colour) for name, colour in colours.items()})
        markers = b.run("return [...document.querySelectorAll('path.flight-marker')].map(p => "
                        "[p.dataset.flight, p.getAttribute('fill')])")
        self.assertEqual(sorted(markers), sorted([["second", colours["second"]], ["tracker", colours["tracker"]]]))
        names = b.run("return [...document.querySelectorAll('.leaflet-tooltip.flight-name')].map(t => t.textContent)")
        self.assertEqual(sorted(names), ["second", "tracker"])
        # A flight's name leads to its page, which draws it in the same colour.
        b.driver.find_element("css selector", 'li.flight[data-flight="second"] a.name').click()
        b.wait_drawn(1)
        self.assertTrue(b.driver.current_url.endswith("/flight/second"))
        self.assertEqual(b.run("return document.getElementById('name').textContent"), "second")
        self.assertEqual(b.run("return getComputedStyle(document.querySelector('path.track')).stroke"),
                         rgb(colours["second"]))
        b.run("document.querySelector('.plot').scrollIntoView()")
        b.wait(lambda: b.run("return document.querySelector('.plot').dataset.drawn") == "yes", what="the first plot")
        self.assertEqual(b.run("return Chart.getChart(document.querySelector('.plot canvas'))"
                               ".data.datasets[0].borderColor"), colours["second"])
        self.assertEqual(b.run("return document.querySelectorAll('path.marker').length"), 6)
        self.assertEqual(b.errors(), [])

    def test_a_flight_without_a_position_says_so_on_its_map(self) -> None:
        b = self.browser
        for size, viewport in SIZES.items():
            with self.subTest(size):
                b.set_viewport(*viewport)
                b.open(self.server.url.rstrip("/") + "/flight/plain")
                note = b.run("const n = document.querySelector('.map-note'); return n && !n.hidden && n.textContent")
                self.assertEqual(note, "no position to draw: this flight's schema gives no field the latitude and "
                                       "longitude roles")
                self.assertEqual(b.run("return document.querySelectorAll('path.marker').length"), 0)
                # Its six records, and those the other flights' frames in its windows make for it, refused.
                self.assertEqual(b.run("return document.querySelectorAll('#records tbody tr').length"),
                                 len(self.stored["plain"]))
                self.assertEqual(sum(record.status == "complete" for record in self.stored["plain"]), 6)
                self.assertEqual(b.run("return document.querySelector('#now dd[data-item=position]').textContent"),
                                 "none: the map says why")
                self.assertEqual(b.errors(), [])


def rgb(colour: str) -> str:
    return "rgb({}, {}, {})".format(*(int(colour[i:i + 2], 16) for i in (1, 3, 5)))


if __name__ == "__main__":
    unittest.main()

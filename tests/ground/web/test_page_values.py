# SPDX-License-Identifier: MIT
"""The page in headless Chromium with values the fixture flight never has:
fields named as JavaScript objects' own properties (``constructor``,
``toString``, ``valueOf``), missing from partial records, and values of the
wrong kind in a hand-edited database, each shown as text."""

from __future__ import annotations

import copy
import json
import os
import shutil
import sqlite3
import tempfile
import unittest

from selenium.webdriver.common.by import By

import flight_fixture as fixture
from browser import Browser
from served import Served
from tolvek_ground.records import Schema

# The example tracker's fields of frame 1, renamed.
RENAMED = {"temperature_c": "constructor", "voltage_mv": "toString", "speed_kmh": "valueOf"}
RECORDS = 6
PARTIAL = (1, 4)                       # frame 1 lost: none of the renamed fields arrived


def proto_schema(folder: str) -> tuple[str, Schema]:
    with open(fixture.SCHEMA_PATH, encoding="utf-8") as file:
        definition = json.load(file)
    definition = copy.deepcopy(definition)
    definition["name"] = "proto"
    for field in definition["fields"]:
        field["name"] = RENAMED.get(field["name"], field["name"])
    path = os.path.join(folder, "proto.json")
    with open(path, "w", encoding="utf-8") as file:
        json.dump(definition, file)
    return path, Schema.from_dict(definition)


class PageValuesTest(unittest.TestCase):
    def setUp(self) -> None:
        self.folder = tempfile.mkdtemp(prefix="tolvek-page-values-")

    def tearDown(self) -> None:
        shutil.rmtree(self.folder)

    def test_own_property_names_and_values_of_the_wrong_kind_are_shown(self) -> None:
        schema_path, schema = proto_schema(self.folder)
        slot = fixture.first_slot()
        lines = []
        for number in range(RECORDS):
            values = {RENAMED.get(name, name): value for name, value in fixture.values(number).items()}
            present = (0, 2) if number in PARTIAL else (0, 1, 2)
            lines += fixture.spot_lines(schema.encode(values), slot + number * schema.start_every, present)
        source = fixture.write(os.path.join(self.folder, "spots.csv"), lines)
        database = os.path.join(self.folder, "station.db")
        done = fixture.program("ingest", "--schema", schema_path, "--db", database, source)
        self.assertEqual(done.returncode, 0, done.stderr)
        # A hand-edited database: text where numbers belong, an object, a bool that is none.
        edits = {0: {"altitude_m": "high", "toString": "3.3 V"}, 2: {"constructor": {"a": 1}, "gps_fix": "maybe"},
                 3: {"valueOf": None, "latitude_e4": "north"}}
        with sqlite3.connect(database) as db:
            rows = db.execute("SELECT id, fields FROM records ORDER BY slot").fetchall()
            self.assertEqual(len(rows), RECORDS)
            for number, changes in edits.items():
                fields = json.loads(rows[number][1])
                fields.update(changes)
                db.execute("UPDATE records SET fields = ? WHERE id = ?", (json.dumps(fields), rows[number][0]))
        db.close()
        with Served(database) as server, Browser() as browser:
            browser.open(server.url + "flight/proto")
            heads = browser.run("return [...document.querySelectorAll('#records thead th')].map(h => h.textContent)")
            cells = browser.run("return [...document.querySelectorAll('#records tbody tr')].reverse()"
                                ".map(r => [...r.cells].map(c => c.textContent))")
            self.assertEqual(len(cells), RECORDS)
            row = [dict(zip(heads, texts)) for texts in cells]
            for number in PARTIAL:
                self.assertEqual(row[number]["status"], "partial")
                for name in ("Temperature (°C)", "Battery (V)", "Speed (km/h)"):
                    self.assertEqual(row[number][name], "", (number, name))
            self.assertEqual(row[0]["Altitude (m)"], "high")
            self.assertEqual(row[0]["Battery (V)"], "3.3 V")
            self.assertEqual(row[2]["Temperature (°C)"], '{"a":1}')
            self.assertEqual(row[2]["GPS fix"], "maybe")
            self.assertEqual(row[3]["Speed (km/h)"], "")
            self.assertEqual(row[3]["Latitude (°)"], "north")
            self.assertEqual(row[5]["Temperature (°C)"], str(fixture.values(5)["temperature_c"]))
            self.assertEqual(row[5]["Battery (V)"], f"{fixture.values(5)['voltage_mv'] / 1000:.3f}")
            # Every record with a number for both its latitude and longitude has its marker.
            self.assertEqual(browser.run("return document.querySelectorAll('path.marker').length"), RECORDS - 1)
            # A popup lists the renamed fields by their labels, with their values.
            browser.driver.find_elements(By.CSS_SELECTOR, "#records tbody tr")[0].click()
            popup = browser.wait(lambda: browser.run("const p = document.querySelector('.leaflet-popup-content');"
                                                     "return p && p.textContent"), what="the popup")
            self.assertIn(f"Speed (km/h){fixture.values(5)['speed_kmh']} km/h", popup)
            self.assertEqual(browser.errors(), [])
            status, stderr = server.stop()
        self.assertEqual(status, 0, stderr)


if __name__ == "__main__":
    unittest.main()

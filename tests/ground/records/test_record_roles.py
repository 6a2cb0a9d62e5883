# SPDX-License-Identifier: MIT
"""Units, scales and roles: what a schema says for people, refused where it
cannot work, and kept off the air (no frame, check or stored layout changes)."""

from __future__ import annotations

import copy
import json
import os
import tempfile
import unittest

from tolvek_ground import Schema, SchemaError
from tolvek_ground.station import Pipeline, Store
from tolvek_ground.station.pipeline import layout

EXAMPLES = os.environ.get("TOLVEK_EXAMPLES", os.path.join(os.path.dirname(__file__), "..", "..", "..", "examples"))
PRESENTATION = ("unit", "scale", "role")

with open(os.path.join(EXAMPLES, "tracker.json"), encoding="utf-8") as _file:
    ANNOTATED = json.load(_file)


def bare(definition: dict) -> dict:
    """The schema without a word of what it says for people."""
    d = copy.deepcopy(definition)
    for field in d["fields"]:
        for key in PRESENTATION:
            field.pop(key, None)
    return d


def changed(index: int, **keys: object) -> dict:
    d = bare(ANNOTATED)
    d["fields"][index].update(keys)
    return d


class RolesTest(unittest.TestCase):
    def test_the_example_says_where_and_in_what_units(self) -> None:
        schema = Schema.from_dict(ANNOTATED)
        latitude, altitude, battery = schema.role("latitude"), schema.role("altitude"), schema.role("battery")
        assert latitude is not None and altitude is not None and battery is not None
        self.assertEqual((latitude.name, latitude.scale, latitude.shown(523460)), ("latitude_e4", 10000, 52.346))
        self.assertEqual((altitude.unit, altitude.shown(12000)), ("m", 12000))
        self.assertEqual((battery.unit, battery.shown(3650)), ("V", 3.65))
        self.assertIsNone(schema.role("pressure"))
        # A bool or an enum is shown as it is.
        self.assertIs(schema.field("gps_fix").shown(True), True)

    def test_annotations_change_no_frame_no_check_and_no_stored_layout(self) -> None:
        flying, annotated = Schema.from_dict(bare(ANNOTATED)), Schema.from_dict(ANNOTATED)
        self.assertEqual(flying.identity, annotated.identity)
        self.assertEqual(flying.identity_register, annotated.identity_register)
        self.assertEqual(layout(flying), layout(annotated))
        values = {"latitude_e4": -338600, "longitude_e4": 1512080, "altitude_m": 14020, "temperature_c": -52,
                  "voltage_mv": 4100, "speed_kmh": 120, "satellites": 11, "gps_fix": True, "phase": "descent",
                  "counter": 63}
        frames = flying.encode(values)
        self.assertEqual(annotated.encode(values), frames)
        self.assertEqual(annotated.decode(frames), values)
        # The frames the tracker sent before its schema said anything for people.
        sent = {"latitude_e4": 523460, "longitude_e4": -12340, "altitude_m": 12340, "temperature_c": -41,
                "voltage_mv": 3650, "speed_kmh": 88, "satellites": 9, "gps_fix": True, "phase": "float", "counter": 17}
        self.assertEqual(annotated.encode(sent), ["029RGO MC66 H", "105KCH GB41 P", "Q00AAA GL42 L"])
        # A database holding the flying tracker's records takes the annotated
        # schema, and keeps its definition for the page to read.
        with tempfile.TemporaryDirectory(prefix="tolvek-roles-") as folder:
            path = os.path.join(folder, "station.db")
            with Store(path) as store:
                Pipeline(store, flying)
                Pipeline(store, annotated)
                stored = store.schema_definitions()["tracker"]
            self.assertEqual(stored["fields"][0]["role"], "latitude")

    def test_what_cannot_work_is_refused_naming_the_field(self) -> None:
        both = bare(ANNOTATED)
        both["fields"][2]["role"] = both["fields"][3]["role"] = "altitude"
        alone = changed(0, role="latitude")
        cases = [
            (changed(2, role="height"), "altitude_m", "unknown role 'height'"),
            (both, "temperature_c", "role 'altitude' is given to 'altitude_m' already"),
            (alone, "latitude_e4", "none has role 'longitude'"),
            (changed(1, role="longitude"), "longitude_e4", "none has role 'latitude'"),
            (changed(0, scale=20), "latitude_e4", "scale must be a power of ten"),
            (changed(0, scale=0), "latitude_e4", "scale must be a power of ten"),
            (changed(0, scale=True), "latitude_e4", "scale must be a power of ten"),
            (changed(0, scale=10**10), "latitude_e4", "scale must be a power of ten"),
            (changed(2, unit=""), "altitude_m", "unit must be a text"),
            (changed(2, unit="m\n"), "altitude_m", "unit must be a text"),
            (changed(2, unit=5), "altitude_m", "unit must be a text"),
            (changed(7, unit="m"), "gps_fix", "unknown key 'unit' for a bool field"),
            (changed(8, role="altitude"), "phase", "unknown key 'role' for a enum field"),
        ]
        for definition, field, reason in cases:
            with self.subTest(reason=reason, field=field):
                with self.assertRaises(SchemaError) as caught:
                    Schema.from_dict(definition)
                self.assertEqual(caught.exception.field, field)
                self.assertIn(reason, caught.exception.reason)


if __name__ == "__main__":
    unittest.main()

# SPDX-License-Identifier: MIT
"""The service's flights from the store's flights table: every flight that
has not ended and those the configuration enters, or those it names; each
flight's SondeHub payload the configuration's, else the table's."""

from __future__ import annotations

import json
import os
import tempfile
import time
import unittest

from tolvek_ground.records import Schema
from tolvek_ground.service.config import parse_config
from tolvek_ground.service.station_service import NoFlight, flight_payloads, flight_schemas
from tolvek_ground.station import Pipeline, Store

HERE = os.path.dirname(os.path.abspath(__file__))
TRACKER = os.path.normpath(os.path.join(HERE, "..", "..", "..", "examples", "tracker.json"))


class FlightsTest(unittest.TestCase):
    def setUp(self) -> None:
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        with open(TRACKER, encoding="utf-8") as source:
            definition = json.load(source)
        now = time.time()
        # (flight key, payload call sign, ended)
        flights = {"going": ("GOING-1", None), "ending": ("ENDING-1", now + 3600), "landed": ("LANDED-1", now - 60),
                   "entered": (None, now - 60)}
        self.paths = {}
        for name, (payload, _) in flights.items():
            path = os.path.join(self.folder.name, f"{name}.json")
            with open(path, "w", encoding="utf-8") as out:
                json.dump(dict(definition, name=name), out)
            self.paths[name] = path
        self.database = os.path.join(self.folder.name, "station.sqlite")
        with Store(self.database) as store:
            for name, (payload, ended) in flights.items():
                Pipeline(store, Schema.load(self.paths[name]))
                with store.transaction():
                    store.set_flight(name, payload_callsign=payload, ended=ended)

    def config(self, text: str):
        path = os.path.join(self.folder.name, "station.toml")
        return parse_config(path, 'database = "station.sqlite"\n' + text + "\n[page]\n")

    def test_which_flights(self) -> None:
        entered = f"schemas = [{json.dumps(self.paths['entered'])}]\n"
        cases = [
            ("every flight not ended", "", ["ending", "going"]),
            ("and one the schemas enter, ended or not", entered, ["ending", "entered", "going"]),
            ("those named, ended or not", 'flights = ["landed", "going"]\n', ["landed", "going"]),
        ]
        for what, text, names in cases:
            with self.subTest(what):
                self.assertEqual([schema.flight_name for schema in flight_schemas(self.config(text))], names)
        with self.assertRaises(NoFlight) as raised:
            flight_schemas(self.config('flights = ["nowhere"]\n'))
        self.assertEqual(raised.exception.flight, "nowhere")

    def test_payloads_from_the_configuration_else_the_table(self) -> None:
        config = self.config('flights = ["going", "ending", "landed", "entered"]\n[sondehub]\n'
                             '[sondehub.payloads]\nending = "ENDING-2"\n')
        self.assertEqual(flight_payloads(config, flight_schemas(config)),
                         {"going": "GOING-1", "ending": "ENDING-2", "landed": "LANDED-1"})
        without = self.config('flights = ["going"]\n[sondehub]\n')
        self.assertEqual(flight_payloads(without, flight_schemas(without)), {"going": "GOING-1"})


if __name__ == "__main__":
    unittest.main()

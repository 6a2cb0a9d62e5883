# SPDX-License-Identifier: MIT
"""``flight add``, ``flight list`` and ``flight end``, and the commands that
read for every flight of the database that has not ended."""

from __future__ import annotations

import json
import os
import sqlite3
import tempfile
import unittest

import station_fixture as fixture

KEYED = {**fixture.SCHEMA.definition, "flight": "VK3ABC-12"}
OTHER_LAYOUT = {**fixture.SCHEMA.definition, "fields": fixture.SCHEMA.definition["fields"][:-1]}


class FlightCommandsTest(unittest.TestCase):
    def setUp(self) -> None:
        self._folder = tempfile.TemporaryDirectory()
        self.folder = self._folder.name
        self.database = os.path.join(self.folder, "station.db")
        self.keyed = self.schema_file("keyed.json", KEYED)
        self.spots = fixture.write(os.path.join(self.folder, "spots.csv"),
                                   fixture.record_lines(0) + fixture.ordinary_lines(20) + fixture.record_lines(1))

    def tearDown(self) -> None:
        self._folder.cleanup()

    def schema_file(self, name: str, definition: dict) -> str:
        path = os.path.join(self.folder, name)
        with open(path, "w", encoding="utf-8") as out:
            json.dump(definition, out)
        return path

    def flight(self, *args: str):
        return fixture.run("flight", *args)

    def flights(self) -> list[tuple]:
        with sqlite3.connect(self.database) as db:
            return db.execute(
                "SELECT name, schema, payload_callsign, launch, ended FROM flights ORDER BY name").fetchall()

    def test_added_listed_and_ended(self) -> None:
        for args in (("add", "--db", self.database, "--schema", fixture.SCHEMA_PATH, "--payload-callsign", "VK3ABC-11",
                      "--launch", "2027-01-15T08:00Z"),
                     ("add", "--db", self.database, "--schema", self.keyed)):
            done = self.flight(*args)
            self.assertEqual((done.returncode, done.stdout), (0, b""), done.stderr)
        launch = 1_800_000_000   # 2027-01-15T08:00Z
        self.assertEqual(self.flights(), [("VK3ABC-12", "tracker", None, None, None),
                                          ("tracker", "tracker", "VK3ABC-11", launch, None)])
        # Given again: what is given is set, the rest kept.
        done = self.flight("add", "--db", self.database, "--schema", self.keyed, "--payload-callsign", "VK3ABC-12")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.flights()[0][2], "VK3ABC-12")

        ingested = fixture.run("ingest", "--db", self.database, self.spots)     # both flights
        self.assertEqual(ingested.returncode, 0, ingested.stderr)
        self.assertIn(b"records of the flight tracker", ingested.stderr)
        listed = self.flight("list", "--db", self.database)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        lines = listed.stdout.decode().splitlines()
        self.assertEqual(lines[0].split(), ["NAME", "FORMAT", "LAUNCH", "ENDED", "LAST", "HEARD", "COMPLETE",
                                            "PARTIAL", "LAST", "POSITION"])
        rows = {line.split()[0]: line.split() for line in lines[1:]}
        # The example's records are the tracker's; the keyed flight's check refuses them.
        self.assertEqual(rows["tracker"][:3], ["tracker", "wspr", "2027-01-15T08:00:00Z"])
        self.assertEqual(rows["tracker"][5:7], ["2", "0"])
        self.assertEqual(rows["tracker"][7:], ["52.3460,-1.2340", "12020", "m"])
        self.assertEqual(rows["tracker"][4], "2027-01-15T08:18:00Z")      # the second record's last frame
        # The tracker's frames are stored for it too, but it never heard a frame of its own.
        self.assertEqual(rows["VK3ABC-12"][2:], ["-", "-", "-", "0", "0", "-"])

        done = self.flight("end", "--db", self.database, "tracker", "--at", "2027-02-01")
        self.assertEqual((done.returncode, done.stdout), (0, b""), done.stderr)
        self.assertEqual(self.flights()[1][4], 1_801_440_000)
        listed = self.flight("list", "--db", self.database).stdout.decode().splitlines()
        self.assertEqual(listed[2].split()[:4], ["tracker", "wspr", "2027-01-15T08:00:00Z", "2027-02-01T00:00:00Z"])

    def test_bad_input(self) -> None:
        other = self.schema_file("other.json", OTHER_LAYOUT)
        self.assertEqual(self.flight("add", "--db", self.database, "--schema", fixture.SCHEMA_PATH,
                                     "--payload-callsign", "VK3ABC-11", "--launch", "2026-12-01").returncode, 0)
        empty = os.path.join(self.folder, "empty.db")
        cases = {
            "no schema file": (("add", "--db", self.database, "--schema", "missing.json"), b"cannot read"),
            "another layout under the name": (("add", "--db", self.database, "--schema", other),
                                              b"different schema named 'tracker'"),
            "a payload another flight has": (("add", "--db", self.database, "--schema", self.keyed,
                                              "--payload-callsign", "VK3ABC-11"), b"already the payload call sign"),
            "a bad payload": (("add", "--db", self.database, "--schema", self.keyed, "--payload-callsign", "a b"),
                              b"is not a call sign"),
            "a bad launch": (("add", "--db", self.database, "--schema", self.keyed, "--launch", "soon"),
                             b"is neither an ISO 8601"),
            "an unknown flight ended": (("end", "--db", self.database, "VK3ABC-99"), b"holds no flight named"),
            "an end before the launch": (("end", "--db", self.database, "tracker", "--at", "2026-11-01"),
                                         b"cannot end at"),
            "no database to list": (("list", "--db", empty), b"no such database"),
            "no database to end in": (("end", "--db", empty, "tracker"), b"no such database"),
        }
        for case, (args, message) in cases.items():
            with self.subTest(case):
                done = self.flight(*args)
                self.assertEqual((done.returncode, done.stdout), (2, b""), done.stderr)
                self.assertIn(message, done.stderr)
                self.assertNotIn(b"Traceback", done.stderr)
        # Nothing refused changed the database, nor made one.
        self.assertEqual(self.flights(), [("tracker", "tracker", "VK3ABC-11", 1_796_083_200, None)])
        self.assertFalse(os.path.exists(empty))

        ended = self.flight("end", "--db", self.database, "tracker", "--at", "2026-12-15")
        self.assertEqual(ended.returncode, 0, ended.stderr)
        for case, args, message in (
                ("an ended flight added again", ("flight", "add", "--db", self.database, "--schema",
                                                 fixture.SCHEMA_PATH), b"a new flight needs a flight key"),
                ("no flight left to read for", ("ingest", "--db", self.database, self.spots),
                 b"holds no flight that has not ended"),
                ("no schema and no database", ("decode", self.spots), b"--schema"),
                ("one flight twice", ("ingest", "--db", self.database, "--schema", fixture.SCHEMA_PATH,
                                      "--schema", fixture.SCHEMA_PATH, self.spots), b"the same flight as")):
            with self.subTest(case):
                done = fixture.run(*args)
                self.assertEqual((done.returncode, done.stdout), (2, b""), done.stderr)
                self.assertIn(message, done.stderr)


if __name__ == "__main__":
    unittest.main()

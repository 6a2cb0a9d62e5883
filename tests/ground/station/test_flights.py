# SPDX-License-Identifier: MIT
"""Two flights of one schema, told apart by their flight keys, read from one
source in one pass: each gets the records, frames and receptions an ingest
for it alone gives, on every road, also when killed and resumed; a flight
added later reads a source stored before for itself alone. Flights followed
each through a source of their own, and a dozen flights at once, likewise."""

from __future__ import annotations

import json
import os
import random
import sqlite3
import tempfile
import unittest
from unittest import mock

import framedecode
import station_fixture as fixture
from test_roads import PURE_PYTHON, archive
from tolvek_ground import station
from tolvek_ground.records import Schema
from tolvek_ground.spots import Spot

SECOND = Schema.from_dict({**fixture.SCHEMA.definition, "flight": "VK3ABC-12"})
# The second balloon's counter runs apart from the first's, so its frames' texts do too.
OFFSET = 40


def second_lines(record: int) -> list[str]:
    """wsprnet lines of the second balloon's record in the record-th start
    slot, 70 Hz above the first, each frame heard by every receiver."""
    lines = []
    for position, frame in enumerate(SECOND.encode(fixture.values(OFFSET + record))):
        slot = fixture.FIRST_SLOT + record * SECOND.start_every + position * SECOND.interval_slots
        callsign, locator, power = framedecode.wspr_message(frame)
        for reporter, grid, error in fixture.RECEIVERS:
            mhz = (14_095_600 + 1570.0 + error) / 1e6
            lines.append(f"{slot},{slot * fixture.SLOT_SECONDS},{reporter},{grid},-20,{mhz:.6f},{callsign},"
                         f"{locator},{power},0,5000,90,14,2.6.1,0")
    return lines


FORMAT_OF = "(SELECT format FROM schemas WHERE name = ?)"


def flight_tables(database: str, flight: str) -> dict[str, list]:
    """A flight's records, frames and receptions, without row ids."""
    with sqlite3.connect(database) as db:
        return {
            "records": db.execute(
                "SELECT slot, start, format, status, fields, frames, missing, verified, ambiguous, reason, receivers "
                "FROM records WHERE schema = ? ORDER BY slot, frames", (flight,)).fetchall(),
            # The frames are its format's, stored once for every flight of it.
            "frames": db.execute("SELECT slot, time, text, sequence FROM frames WHERE format = "
                                 f"{FORMAT_OF} ORDER BY slot, text", (flight,)).fetchall(),
            "spots": db.execute(
                "SELECT f.slot, f.text, s.reporter, s.snr, s.frequency_hz, s.line, s.grid FROM spots s "
                f"JOIN frames f ON f.id = s.frame_id WHERE f.format = {FORMAT_OF} ORDER BY 1, 2, 3",
                (flight,)).fetchall(),
        }


class TwoFlightsTest(unittest.TestCase):
    def setUp(self) -> None:
        self._folder = tempfile.TemporaryDirectory()
        self.folder = self._folder.name
        self.second = os.path.join(self.folder, "second.json")
        with open(self.second, "w", encoding="utf-8") as out:
            json.dump(SECOND.definition, out)
        # The second balloon 70 Hz above the first, in the same slots, among the archive's clutter.
        lines = archive(random.Random(3), records=6)
        for record in range(6):
            lines += second_lines(record)
        random.Random(4).shuffle(lines)
        self.source = fixture.write(os.path.join(self.folder, "spots.csv"), lines)

    def tearDown(self) -> None:
        self._folder.cleanup()

    def ingest(self, database: str, *schemas: str, env: dict = {}, jobs: str = "1", source: str = "") -> None:
        options = [option for schema in schemas for option in ("--schema", schema)]
        done = fixture.run("ingest", "--db", database, *options, "--batch-lines", "7", "--jobs", jobs,
                           source or self.source, env=env)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done

    def alone(self) -> dict[str, dict]:
        """Each flight's tables from an ingest for it alone."""
        found = {}
        for flight, schema in (("tracker", fixture.SCHEMA_PATH), ("VK3ABC-12", self.second)):
            database = os.path.join(self.folder, f"alone-{flight}.db")
            self.ingest(database, schema)
            found[flight] = flight_tables(database, flight)
        return found

    def test_one_pass_gives_each_flight_its_own_records_on_every_road(self) -> None:
        alone = self.alone()
        for flight, count in (("tracker", 4), ("VK3ABC-12", 6)):
            complete = [json.loads(row[4]) for row in alone[flight]["records"] if row[3] == "complete"]
            # Each flight's own records, exact, and none of the other's.
            self.assertEqual(len(complete), count, flight)
            for fields in complete:
                fields.pop("#audit")
                self.assertEqual(fields, fixture.values(fields["counter"]))
                self.assertEqual(fields["counter"] >= OFFSET, flight == "VK3ABC-12")
        roads = {"python": (PURE_PYTHON, "1"), "scan": ({}, "1"), "scan and workers": ({}, "3")}
        for road, (env, jobs) in roads.items():
            with self.subTest(road=road):
                database = os.path.join(self.folder, f"both-{road.replace(' ', '-')}.db")
                done = self.ingest(database, fixture.SCHEMA_PATH, self.second, env=env, jobs=jobs)
                self.assertEqual(done.stderr.count(b"lines read,"), 2, done.stderr)  # the source, and the total
                for flight in alone:
                    self.assertEqual(flight_tables(database, flight), alone[flight], flight)

    def test_the_source_is_read_once_for_both(self) -> None:
        calls = []
        real = station.ingest.__globals__["read_batches"]

        def counted(source, schema, **options):
            calls.append(source.name)
            return real(source, schema, **options)

        with station.Sources([self.source]) as sources, station.Store(os.path.join(self.folder, "s.db")) as store:
            with mock.patch.dict(station.ingest.__globals__, {"read_batches": counted}):
                summary = station.ingest(station.Pipeline(store, [fixture.SCHEMA, SECOND]), sources.items,
                                         batch_lines=7)
            self.assertEqual(calls, [self.source])
            self.assertEqual(summary.records["complete"], 10)

    def test_a_flight_added_later_reads_the_source_for_itself_alone(self) -> None:
        alone = self.alone()
        database = os.path.join(self.folder, "later.db")
        self.ingest(database, fixture.SCHEMA_PATH)
        added = fixture.run("flight", "add", "--db", database, "--schema", self.second)
        self.assertEqual((added.returncode, added.stdout), (0, b""), added.stderr)
        # No --schema: the database's flights, both; the source is read for the new one.
        done = self.ingest(database)
        self.assertIn(b"spots.csv (wsprnet)", done.stderr)
        for flight in alone:
            self.assertEqual(flight_tables(database, flight), alone[flight], flight)
        again = self.ingest(database)
        self.assertIn(b"already in the database", again.stderr)

    def test_killed_and_resumed_each_flight_gets_its_own(self) -> None:
        alone = self.alone()
        for road, env in (("python", PURE_PYTHON), ("scan", {})):
            with self.subTest(road=road):
                database = os.path.join(self.folder, f"killed-{road}.db")
                fixture.killed_when(database, "SELECT count(*) > 60 FROM spots", "ingest", "--db", database,
                                    "--schema", fixture.SCHEMA_PATH, "--schema", self.second, "--batch-lines", "7",
                                    "--jobs", "1", self.source, env=env)
                self.ingest(database, fixture.SCHEMA_PATH, self.second, env=env)
                for flight in alone:
                    self.assertEqual(flight_tables(database, flight), alone[flight], flight)


def heard(schema: Schema, counter: int, record: int, audio_hz: float) -> list[Spot]:
    """The spots of one record of a balloon in the record-th start slot."""
    spots = []
    for position, frame in enumerate(schema.encode(fixture.values(counter))):
        slot = fixture.FIRST_SLOT + record * schema.start_every + position * schema.interval_slots
        callsign, locator, power = framedecode.wspr_message(frame)
        for reporter, grid, error in fixture.RECEIVERS:
            spots.append(Spot(slot * fixture.SLOT_SECONDS, "wspr", 14_095_600 + audio_hz + error, -20, reporter,
                              grid, callsign, locator, power, f"{callsign} {locator} {power}", len(spots) + 1))
    return spots


class FollowedApartTest(unittest.TestCase):
    """Flights followed each through a pipeline and a source of its own (as
    the archive's follower keeps a position per flight), handed the same
    spots: a frame another flight's feed stored first still makes this
    flight's records, run after run."""

    def test_each_flight_gets_its_records_from_spots_another_stored_first(self) -> None:
        with tempfile.TemporaryDirectory() as folder, station.Store(os.path.join(folder, "s.db")) as store:
            for record in range(3):
                spots = heard(fixture.SCHEMA, record, record, 1500.0) + heard(SECOND, OFFSET + record, record, 1570.0)
                for schema in (fixture.SCHEMA, SECOND):
                    pipeline = station.Pipeline(store, schema)
                    # Made again each round, as a restart makes them: the same source, resumed.
                    feed = pipeline.feed("followed", "followed", content=(f"{schema.flight_name:0>64}", 0))
                    for spot in spots:
                        feed.add(spot)
                    feed.commit(station.Position(record + 1, False), station.Tally(record + 1, len(spots), {}))
                    pipeline.assemble()
            for schema, first in ((fixture.SCHEMA, 0), (SECOND, OFFSET)):
                complete = [row.fields["counter"] for row in store.records(schema=schema.flight_name)
                            if row.status == "complete"]
                self.assertEqual(complete, [first, first + 1, first + 2], schema.flight_name)


class ManyFlightsTest(unittest.TestCase):
    """A dozen flights of one schema, all but one never heard: one pass,
    each window made once for them, and each flight's records those it
    makes alone, its summary counted as the database holds them."""

    def test_unheard_flights_each_get_what_they_make_alone(self) -> None:
        with tempfile.TemporaryDirectory() as folder:
            lines = archive(random.Random(5), records=4)
            source = fixture.write(os.path.join(folder, "spots.csv"), lines)
            paths = [fixture.SCHEMA_PATH]
            for number in range(11):
                paths.append(os.path.join(folder, f"unheard-{number}.json"))
                with open(paths[-1], "w", encoding="utf-8") as out:
                    json.dump({**fixture.SCHEMA.definition, "flight": f"VK3ABC-{number}"}, out)
            database = os.path.join(folder, "many.db")
            done = fixture.run("ingest", "--db", database, *[o for p in paths for o in ("--schema", p)],
                               "--jobs", "2", source)
            self.assertEqual(done.returncode, 0, done.stderr)
            for number in (0, 10):
                alone = os.path.join(folder, f"alone-{number}.db")
                self.assertEqual(fixture.run("ingest", "--db", alone, "--schema", paths[number + 1],
                                             source).returncode, 0)
                self.assertEqual(flight_tables(database, f"VK3ABC-{number}"),
                                 flight_tables(alone, f"VK3ABC-{number}"))
            with sqlite3.connect(database) as db:
                held = {(flight, status): count for flight, status, count in db.execute(
                    "SELECT schema, status, count(*) FROM records GROUP BY schema, status")}
            self.assertGreater(held[("VK3ABC-3", "rejected")], 0)
            self.assertEqual(held[("tracker", "complete")], 2)   # records 1 and 2: 0 and 3 lack a frame
            for flight in ["tracker"] + [f"VK3ABC-{number}" for number in range(11)]:
                said = (f"the database holds {held.get((flight, 'complete'), 0)} complete, "
                        f"{held.get((flight, 'partial'), 0)} partial, {held.get((flight, 'rejected'), 0)} "
                        f"rejected records of the flight {flight}")
                self.assertIn(said.encode(), done.stderr)


if __name__ == "__main__":
    unittest.main()

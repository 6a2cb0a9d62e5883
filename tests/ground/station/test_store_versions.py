# SPDX-License-Identifier: MIT
"""Databases of an older store version: read as they are, and made ones of
this version in place by the first run that writes to them.

fixtures/version-1.sql is a database written by version 1 of the store
(the release before receivers' locators were kept), dumped as SQL: an ingest
of two records of the example tracker, one complete and one partial, among
ordinary spots; fixtures/tracker-version-1.json is that schema, with the
8-bit check the example then had.

fixtures/version-2.sql is a database written by version 2 (the release
before flights, when a source's progress was kept per schema): the example
tracker's ingest of version-2-first.csv and version-2-second.csv, and the
ingest of the first alone for the schema second-version-2.json (the
example under another name, so the example's frames fail its check)."""

from __future__ import annotations

import concurrent.futures
import json
import os
import sqlite3
import tempfile
import unittest

import station_fixture as fixture
from tolvek_ground.station.tables import COLUMNS, COLUMNS_OF_VERSION, STORE_VERSION, columns

HERE = os.path.dirname(os.path.abspath(__file__))
SCHEMA_PATH = os.path.join(HERE, "fixtures", "tracker-version-1.json")
SCHEMA = fixture.Schema.load(SCHEMA_PATH)


def version_1_database(path: str, version: int = 1) -> str:
    with open(os.path.join(HERE, "fixtures", f"version-{version}.sql"), encoding="utf-8") as dump:
        script = dump.read()
    db = sqlite3.connect(path)
    try:
        db.executescript(script)
        db.execute(f"PRAGMA user_version = {version}")
    finally:
        db.close()
    return path


def version_and_columns(path: str) -> tuple[int, dict[str, list[str]]]:
    db = sqlite3.connect(path)
    try:
        return db.execute("PRAGMA user_version").fetchone()[0], columns(db)
    finally:
        db.close()


class StoreVersionTest(unittest.TestCase):
    def setUp(self) -> None:
        self._folder = tempfile.TemporaryDirectory()
        self.folder = self._folder.name
        self.database = version_1_database(os.path.join(self.folder, "station.db"))
        # The third record, heard by the fixture's receivers, each with its locator.
        self.spots = fixture.write(os.path.join(self.folder, "more.csv"),
                                   fixture.record_lines(2, schema=SCHEMA))

    def tearDown(self) -> None:
        self._folder.cleanup()

    def records(self) -> list[dict]:
        shown = fixture.run("records", "--db", self.database)
        self.assertEqual(shown.returncode, 0, shown.stderr)
        return [json.loads(line) for line in shown.stdout.splitlines()]

    def test_read_as_it_is_then_migrated_by_the_first_write(self) -> None:
        self.assertEqual(STORE_VERSION, 3)
        before = self.records()
        self.assertEqual([record["status"] for record in before], ["complete", "partial"])
        # A reader leaves it as it was.
        self.assertEqual(version_and_columns(self.database), (1, COLUMNS_OF_VERSION[1]))

        done = fixture.ingest(self.database, self.spots, schema_path=SCHEMA_PATH)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(version_and_columns(self.database), (STORE_VERSION, COLUMNS))
        after = self.records()
        # Made again with this version's rules, which add each record's audit.
        self.assertEqual([record["audit"] for record in before], [None, None])
        self.assertEqual([{**record, "audit": None} for record in after[:2]], before)
        self.assertEqual(after[0]["audit"]["combinations"], 1)
        self.assertEqual([record["status"] for record in after], ["complete", "partial", "complete"])
        db = sqlite3.connect(self.database)
        try:
            grids = db.execute("SELECT s.reporter, s.grid, f.slot FROM spots s JOIN frames f ON f.id = s.frame_id "
                               "ORDER BY f.slot, s.reporter").fetchall()
            sent = db.execute("SELECT count(*) FROM sondehub_sent").fetchone()[0]
        finally:
            db.close()
        old = [row for row in grids if row[2] < fixture.FIRST_SLOT + 2 * SCHEMA.start_every]
        new = [row for row in grids if row not in old]
        self.assertEqual({grid for _, grid, _ in old}, {None})
        self.assertEqual(sorted({(reporter, grid) for reporter, grid, _ in new}),
                         sorted((reporter, grid) for reporter, grid, _ in fixture.RECEIVERS))
        self.assertEqual(sent, 0)

    def test_runs_that_open_it_at_once_migrate_it_once(self) -> None:
        runs = 12
        with concurrent.futures.ThreadPoolExecutor(runs) as pool:
            results = list(pool.map(lambda _: fixture.ingest(self.database, self.spots, schema_path=SCHEMA_PATH),
                                    range(runs)))
        for result in results:
            self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(version_and_columns(self.database), (STORE_VERSION, COLUMNS))
        self.assertEqual([record["status"] for record in self.records()], ["complete", "partial", "complete"])

    def test_a_table_of_another_name_beside_ours_is_left_as_it_is(self) -> None:
        # As a module keeps its own (the flights' predictions), or SQLite its statistics.
        db = sqlite3.connect(self.database)
        try:
            db.execute("CREATE TABLE predictions (flight TEXT PRIMARY KEY, prediction TEXT)")
            db.execute("INSERT INTO predictions VALUES ('tracker', '{}')")
            db.commit()
            db.execute("ANALYZE")
        finally:
            db.close()
        self.assertEqual(len(self.records()), 2)
        done = fixture.ingest(self.database, self.spots, schema_path=SCHEMA_PATH)
        self.assertEqual(done.returncode, 0, done.stderr)
        version, found = version_and_columns(self.database)
        self.assertEqual(version, STORE_VERSION)
        self.assertEqual({table: found[table] for table in COLUMNS}, COLUMNS)
        self.assertEqual(found["predictions"], ["flight", "prediction"])
        self.assertIn("sqlite_stat1", found)
        self.assertEqual(len(self.records()), 3)

    def test_a_version_1_database_with_other_columns_is_not_ours(self) -> None:
        db = sqlite3.connect(self.database)
        try:
            db.execute("ALTER TABLE spots ADD COLUMN note TEXT")
        finally:
            db.close()
        for command in (("records", "--db", self.database), ("ingest", "--schema", SCHEMA_PATH,
                                                              "--db", self.database, self.spots)):
            with self.subTest(command[0]):
                result = fixture.run(*command)
                self.assertEqual((result.returncode, result.stdout), (2, b""), result.stderr)
                self.assertIn(b"not a station database", result.stderr)
        self.assertEqual(version_and_columns(self.database)[0], 1)


class Version2Test(unittest.TestCase):
    """Its schemas become flights of the same names, and what was read for
    them is not read again."""

    def setUp(self) -> None:
        self._folder = tempfile.TemporaryDirectory()
        self.database = version_1_database(os.path.join(self._folder.name, "station.db"), version=2)
        self.first, self.second = (os.path.join(HERE, "fixtures", f"version-2-{name}.csv")
                                   for name in ("first", "second"))
        self.schemas = ("--schema", fixture.SCHEMA_PATH, "--schema", os.path.join(HERE, "fixtures",
                                                                                  "second-version-2.json"))

    def tearDown(self) -> None:
        self._folder.cleanup()

    def records(self, flight: str) -> list[dict]:
        shown = fixture.run("records", "--db", self.database, "--schema", flight)
        self.assertEqual(shown.returncode, 0, shown.stderr)
        return [json.loads(line) for line in shown.stdout.splitlines()]

    def table(self, query: str) -> list[tuple]:
        db = sqlite3.connect(self.database)
        try:
            return db.execute(query).fetchall()
        finally:
            db.close()

    def test_migrated_in_place_with_its_progress_kept(self) -> None:
        listed = fixture.run("flight", "list", "--db", self.database)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertEqual([line.split()[0] for line in listed.stdout.decode().splitlines()[1:]],
                         ["second", "tracker"])
        self.assertEqual(version_and_columns(self.database), (2, COLUMNS_OF_VERSION[2]))   # a reader leaves it
        before = {name: self.records(name) for name in ("tracker", "second")}
        heard = self.table("SELECT DISTINCT f.slot, f.text, p.reporter, p.snr, p.frequency_hz, p.grid "
                           "FROM frames f JOIN spots p ON p.frame_id = f.id ORDER BY 1, 2, 3")
        self.assertGreater(self.table("SELECT count(*) FROM frames")[0][0],
                           self.table("SELECT count(DISTINCT slot || text) FROM frames")[0][0])

        done = fixture.run("ingest", "--db", self.database, *self.schemas, self.first, self.second)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(version_and_columns(self.database), (STORE_VERSION, COLUMNS))
        self.assertEqual(self.table("SELECT name, schema, payload_callsign, launch, ended FROM flights ORDER BY name"),
                         [("second", "second", None, None, None), ("tracker", "tracker", None, None, None)])
        # The first source was read for both: not read again. The second, read
        # for the example alone, is read for the other flight only.
        self.assertIn(b"version-2-first.csv: already in the database", done.stderr)
        self.assertIn(b"version-2-second.csv (wsprnet): 9 lines read", done.stderr)
        self.assertEqual([(source, format_name, sorted(json.loads(flights)), line, done)
                          for source, format_name, flights, line, done in self.table(
                              "SELECT source_id, format, flights, line, done FROM source_progress ORDER BY source_id")],
                         [(1, "wspr", ["second", "tracker"], 20, 1), (2, "wspr", ["second", "tracker"], 9, 1)])
        # Each schema's copy of a frame became the format's one, with every reception it had.
        self.assertEqual(self.table("SELECT count(*) FROM frames")[0][0],
                         self.table("SELECT count(DISTINCT slot || text) FROM frames")[0][0])
        self.assertEqual(self.table("SELECT DISTINCT f.slot, f.text, p.reporter, p.snr, p.frequency_hz, p.grid "
                                    "FROM frames f JOIN spots p ON p.frame_id = f.id ORDER BY 1, 2, 3"), heard)
        self.assertEqual(self.records("tracker"), before["tracker"])
        after = self.records("second")
        self.assertEqual(after[:len(before["second"])], before["second"])
        self.assertGreater(len(after), len(before["second"]))
        self.assertEqual({record["schema"] for record in after}, {"second"})

        # A table of another name, as a later feature may make on demand, is left to it.
        with sqlite3.connect(self.database) as db:
            db.execute("CREATE TABLE predictions (flight TEXT, made REAL)")
        again = fixture.run("ingest", "--db", self.database, *self.schemas, self.first, self.second)
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertEqual(again.stderr.count(b"already in the database"), 2, again.stderr)


if __name__ == "__main__":
    unittest.main()

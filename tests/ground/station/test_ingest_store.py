# SPDX-License-Identifier: MIT
"""Ingesting into the store: twice adds nothing, a killed ingest resumes to
the same records, a later frame completes a record, readers are not held up."""

from __future__ import annotations

import json
import os
import sqlite3
import tempfile
import unittest

import station_fixture as fixture
from tolvek_ground import station
from tolvek_ground.records import Schema
from tolvek_ground.station import Pipeline, Store


def records(database: str) -> list[dict]:
    result = fixture.run("records", "--db", database)
    assert result.returncode == 0, result.stderr
    return [json.loads(line) for line in result.stdout.decode().splitlines()]


def table_counts(database: str) -> dict[str, int]:
    with Store(database, read_only=True) as store:
        return store.counts()


class IngestStoreTest(unittest.TestCase):
    def setUp(self) -> None:
        self._folder = tempfile.TemporaryDirectory()
        self.folder = self._folder.name
        lines = []
        for record in range(6):
            lines += fixture.ordinary_lines(7, fixture.FIRST_SLOT + record * fixture.SCHEMA.start_every)
            lines += fixture.record_lines(record, present=None if record % 3 else (0, 2))
        self.spots = fixture.write(os.path.join(self.folder, "spots.csv"), lines)

    def tearDown(self) -> None:
        self._folder.cleanup()

    def path(self, name: str) -> str:
        return os.path.join(self.folder, name)

    def test_the_same_source_twice_adds_nothing(self) -> None:
        for how in ("file", "stdin"):
            with self.subTest(how):
                database = self.path(f"{how}.db")
                with open(self.spots, "rb") as source:
                    content = source.read()
                give = (lambda: fixture.ingest(database, self.spots)) if how == "file" else \
                    (lambda: fixture.ingest(database, "-", stdin=content))
                first = give()
                self.assertEqual(first.returncode, 0, first.stderr)
                counts, shown = table_counts(database), records(database)
                self.assertEqual(len(shown), 6)
                second = give()
                self.assertEqual(second.returncode, 0, second.stderr)
                self.assertIn(b"already in the database", second.stderr)
                self.assertEqual(table_counts(database), counts)
                self.assertEqual(records(database), shown)

    def test_a_killed_ingest_resumes_to_the_records_of_an_uninterrupted_one(self) -> None:
        # Long enough to be killed part way: records far apart among ordinary stations.
        lines = []
        for record in range(24):
            lines += fixture.ordinary_lines(4000, fixture.FIRST_SLOT + record * fixture.SCHEMA.start_every)
            lines += fixture.record_lines(record, present=None if record % 3 else (0, 2))
        spots = fixture.write(self.path("long.csv"), lines)
        whole = self.path("whole.db")
        self.assertEqual(fixture.ingest(whole, spots, batch_lines=10).returncode, 0)
        expected, expected_counts = records(whole), table_counts(whole)
        self.assertEqual(len(expected), 24)
        for moment, condition in (("after a commit", "SELECT count(*) FROM spots"),
                                  ("half way", f"SELECT count(*) FROM source_progress WHERE line > {len(lines) // 2}"),
                                  ("making records", "SELECT count(*) FROM records")):
            with self.subTest(moment):
                database = self.path(f"killed-{moment.replace(' ', '-')}.db")
                fixture.killed_when(database, condition, "ingest", "--schema", fixture.SCHEMA_PATH, "--db", database,
                                    "--batch-lines", "10", spots)
                with sqlite3.connect(database) as db:
                    self.assertEqual(db.execute("PRAGMA integrity_check").fetchone(), ("ok",))
                    stored = db.execute("SELECT count(*) FROM spots").fetchone()[0]
                    dirty = db.execute("SELECT count(*) FROM dirty_windows").fetchone()[0]
                # Killed with work committed and work left.
                self.assertGreater(stored, 0)
                self.assertTrue(stored < expected_counts["spots"] or dirty > 0)
                resumed = fixture.ingest(database, spots, batch_lines=10)
                self.assertEqual(resumed.returncode, 0, resumed.stderr)
                self.assertEqual(records(database), expected)
                self.assertEqual(table_counts(database), expected_counts)

    def test_two_runs_of_one_source_at_once_store_it_once(self) -> None:
        # Two cron jobs overlapping: the second starts after the first has
        # committed a batch, and ends first; the first leaves the rest to it.
        whole = self.path("whole.db")
        self.assertEqual(fixture.ingest(whole, self.spots, batch_lines=10).returncode, 0)
        database = self.path("both.db")
        inner: list[station.Summary] = []

        def run(progress: object = None) -> station.Summary:
            with station.Sources([self.spots]) as sources, Store(database) as store:
                return station.ingest(Pipeline(store, fixture.SCHEMA), sources.items, batch_lines=10,
                                      progress=progress)

        outer = run(lambda lines: inner or inner.append(run()))
        self.assertEqual(len(inner), 1)
        self.assertTrue(outer.sources[0].taken)
        self.assertFalse(inner[0].sources[0].taken)
        progress = "SELECT line, done, lines, spots, candidate_spots FROM source_progress"
        with sqlite3.connect(whole) as alone, sqlite3.connect(database) as both:
            self.assertEqual(both.execute(progress).fetchall(), alone.execute(progress).fetchall())
        self.assertEqual(table_counts(database), table_counts(whole))
        self.assertEqual(records(database), records(whole))

    def test_a_later_ingest_with_the_missing_frame_completes_the_record(self) -> None:
        database = self.path("later.db")
        early = fixture.write(self.path("early.csv"), fixture.record_lines(0, present=(0, 2)))
        late = fixture.write(self.path("late.csv"), fixture.record_lines(0, present=(1,)))
        self.assertEqual(fixture.ingest(database, early).returncode, 0)
        (partial,) = records(database)
        self.assertEqual((partial["status"], partial["missing"], partial["frames"][1]), ("partial", [1], None))
        self.assertEqual(fixture.ingest(database, late).returncode, 0)
        (complete,) = records(database)
        self.assertEqual((complete["status"], complete["missing"], complete["start"]),
                         ("complete", [], partial["start"]))
        self.assertEqual(complete["fields"], fixture.values(0))

    def test_other_tolerances_make_the_stored_records_again(self) -> None:
        database = self.path("tolerances.db")
        strict = fixture.ingest(database, self.spots, "--min-frames", "3")
        self.assertEqual(strict.returncode, 0, strict.stderr)
        self.assertEqual({r["status"] for r in records(database)}, {"complete"})
        # The source is not read again, but its frames make records by the new rule.
        lenient = fixture.ingest(database, self.spots)
        self.assertIn(b"already in the database", lenient.stderr)
        self.assertEqual(sorted(r["status"] for r in records(database)), ["complete"] * 4 + ["partial"] * 2)

    def test_every_stored_spot_keeps_the_line_it_came_from(self) -> None:
        # A receiver's call sign as the archive spells it (lower case), and
        # FT4's half-second slot starts that sources write a half second early.
        ft4 = {"name": "beacon", "format": "ft4", "fields": [{"name": "n", "bits": 20}]}
        ft4_schema = fixture.write(self.path("beacon.json"), [json.dumps(ft4)])
        (frame,) = Schema.from_dict(ft4).encode({"n": 12345})
        cases = {
            "wspr": (fixture.SCHEMA_PATH, "spots.csv",
                     [line.replace("DL1ABC", "dl1abc") for line in fixture.record_lines(0)]),
            "ft4": (ft4_schema, "ALL.TXT",
                    [f"240301_1200{second}    14.080 Rx FT4    -5  0.1  1500 {frame}" for second in ("00", "07", "15")]),
        }
        for name, (schema, source, lines) in cases.items():
            with self.subTest(name):
                database = self.path(f"lines-{name}.db")
                result = fixture.run("ingest", "--schema", schema, "--db", database,
                                     fixture.write(self.path(source), lines))
                self.assertEqual(result.returncode, 0, result.stderr)
                with sqlite3.connect(database) as db:
                    stored = [line for (line,) in db.execute("SELECT line FROM spots ORDER BY line")]
                self.assertEqual(stored, list(range(1, len(lines) + 1)))

    def test_readers_query_while_a_writer_holds_a_transaction(self) -> None:
        database = self.path("busy.db")
        self.assertEqual(fixture.ingest(database, self.spots).returncode, 0)
        before = records(database)
        with sqlite3.connect(database, isolation_level=None) as writer:
            self.assertEqual(writer.execute("PRAGMA journal_mode").fetchone(), ("wal",))
            writer.execute("BEGIN IMMEDIATE")
            writer.execute("DELETE FROM records")
            # A reader neither waits for the writer nor sees its uncommitted work.
            reader = fixture.run("records", "--db", database, timeout=10)
            writer.execute("ROLLBACK")
        self.assertEqual(reader.returncode, 0, reader.stderr)
        self.assertEqual([json.loads(line) for line in reader.stdout.decode().splitlines()], before)


if __name__ == "__main__":
    unittest.main()

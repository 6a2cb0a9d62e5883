# SPDX-License-Identifier: MIT
"""The plans SQLite makes of the store's heaviest reads: each record's
frames found by their key, never by a search of every frame of the schema
(a 30-day flight's upload took minutes that way)."""

from __future__ import annotations

import os
import tempfile
import unittest

import station_fixture as fixture
from tolvek_ground.station import Store


class _Recording:
    """A connection that remembers each query it runs."""

    def __init__(self, db) -> None:
        self.db = db
        self.queries: list[tuple[str, tuple]] = []

    def execute(self, query: str, args=()):
        self.queries.append((query, tuple(args)))
        return self.db.execute(query, args)

    def __getattr__(self, name: str):
        return getattr(self.db, name)


class StorePlansTest(unittest.TestCase):
    def test_each_records_frames_are_found_by_their_key(self) -> None:
        with tempfile.TemporaryDirectory() as folder:
            database = os.path.join(folder, "station.db")
            lines = [line for record in range(20) for line in fixture.record_lines(record)]
            self.assertEqual(fixture.ingest(database, fixture.write(os.path.join(folder, "s.csv"), lines)).returncode, 0)
            schema = fixture.SCHEMA
            reads = {
                "unsent_receptions": lambda store: list(store.unsent_receptions(
                    schema.name, schema.interval_slots, "T1", since=0)),
                "heard_records": lambda store: list(store.heard_records(schema.name, schema.interval_slots, since=0)),
            }
            for name, read in reads.items():
                with self.subTest(name), Store(database) as store:
                    recording = _Recording(store._db)
                    store._db = recording
                    self.assertEqual(len(read(store)), 20)
                    [(query, args)] = [(q, a) for q, a in recording.queries if "json_each" in q]
                    plan = [row[3] for row in recording.db.execute("EXPLAIN QUERY PLAN " + query, args)]
                    store._db = recording.db
                    searches = [step for step in plan if " f USING" in step or step.startswith("SCAN f")]
                    self.assertEqual(len(searches), 1, plan)
                    self.assertIn("(format=? AND slot=? AND text=?)", searches[0], plan)


if __name__ == "__main__":
    unittest.main()

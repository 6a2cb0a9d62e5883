# SPDX-License-Identifier: MIT
"""Bad input: a message on standard error, status 2, nothing on standard output."""

from __future__ import annotations

import os
import tempfile
import unittest

import station_fixture as fixture


class BadInputTest(unittest.TestCase):
    def test_each_refusal(self) -> None:
        with tempfile.TemporaryDirectory() as folder:
            spots = fixture.write(os.path.join(folder, "spots.csv"), fixture.record_lines(0))
            database = os.path.join(folder, "station.db")
            self.assertEqual(fixture.ingest(database, spots).returncode, 0)
            prose = fixture.write(os.path.join(folder, "notes.txt"), ["Dear diary,", "no spots today."])
            broken_schema = fixture.write(os.path.join(folder, "broken.json"), ['{"name": "x", "format": "morse"}'])
            schema = fixture.SCHEMA_PATH
            # Hand edits leave a key twice; JSON readers would quietly keep the last one.
            with open(schema, encoding="utf-8") as source:
                twice = source.read().replace('"format"', '"name": "other", "format"', 1)
            twice_schema = fixture.write(os.path.join(folder, "twice.json"), [twice])
            missing = os.path.join(folder, "absent.csv")
            other_db = os.path.join(folder, "other.db")
            cases = {
                "missing source": ("ingest", "--schema", schema, "--db", other_db, spots, missing),
                "not a spot source": ("ingest", "--schema", schema, "--db", other_db, prose),
                "bad schema": ("ingest", "--schema", broken_schema, "--db", other_db, spots),
                "schema with a key twice (ingest)": ("ingest", "--schema", twice_schema, "--db", other_db, spots),
                "schema with a key twice (decode)": ("decode", "--schema", twice_schema, spots),
                "missing schema": ("decode", "--schema", missing, spots),
                "decode of no spot source": ("decode", "--schema", schema, prose),
                "unknown source kind": ("decode", "--schema", schema, "--source", "morse", spots),
                "database that is no database": ("ingest", "--schema", schema, "--db", prose, spots),
                "missing database": ("records", "--db", missing),
                "records of no database": ("records", "--db", spots),
                "unknown schema name": ("records", "--db", database, "--schema", "weather"),
                "bad --since": ("records", "--db", database, "--since", "yesterday"),
                "bad --until": ("records", "--db", database, "--until", "2026-13-01"),
                "bad --status": ("records", "--db", database, "--status", "complete,lost"),
            }
            for name, args in cases.items():
                with self.subTest(name):
                    result = fixture.run(*args)
                    self.assertEqual(result.returncode, 2, result.stderr)
                    self.assertEqual(result.stdout, b"")
                    self.assertTrue(result.stderr.startswith(b"tolvek-ground"), result.stderr)
            # A refused ingest wrote nothing: the missing file was found before the first was read.
            self.assertFalse(os.path.exists(other_db) and os.path.getsize(other_db))

    def test_standard_input_that_is_no_spot_source_is_named_as_given(self) -> None:
        for command in ("ingest", "decode"):
            with self.subTest(command), tempfile.TemporaryDirectory() as folder:
                args = ["--schema", fixture.SCHEMA_PATH] + (["--db", os.path.join(folder, "s.db")] if command == "ingest" else [])
                result = fixture.run(command, *args, "-", stdin=b"Dear diary,\nno spots today.\n")
                self.assertEqual((result.returncode, result.stdout), (2, b""))
                self.assertEqual(result.stderr, b"tolvek-ground: -: not a spot file of any known kind\n")


if __name__ == "__main__":
    unittest.main()

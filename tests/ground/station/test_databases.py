# SPDX-License-Identifier: MIT
"""The station database as a file others may have made, damaged, shared or
put on a read-only medium: each is used or refused as bad input, never a
traceback or a wrong success."""

from __future__ import annotations

import concurrent.futures
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import unittest

import station_fixture as fixture


class DatabaseTest(unittest.TestCase):
    def setUp(self) -> None:
        self._folder = tempfile.TemporaryDirectory()
        self.folder = self._folder.name
        lines = fixture.record_lines(0) + fixture.ordinary_lines(50) + fixture.record_lines(1, present=(0, 2))
        self.spots = fixture.write(self.path("spots.csv"), lines)

    def tearDown(self) -> None:
        self._folder.cleanup()

    def path(self, name: str) -> str:
        return os.path.join(self.folder, name)

    def refused(self, result: subprocess.CompletedProcess, *words: bytes) -> None:
        self.assertEqual((result.returncode, result.stdout), (2, b""), result.stderr)
        self.assertNotIn(b"Traceback", result.stderr)
        for word in words:
            self.assertIn(word, result.stderr)

    def test_a_database_that_is_no_file(self) -> None:
        for name in ("", ":memory:"):
            with self.subTest(repr(name)):
                self.refused(fixture.ingest(name, self.spots), b"a station database is a file")
                self.refused(fixture.run("records", "--db", name))
        fifo = self.path("fifo.db")
        os.mkfifo(fifo)
        # SQLite would wait forever on a FIFO.
        for name in (fifo, self.folder):
            for command in (("records",), ("export", "--format", "gpx")):
                with self.subTest(os.path.basename(name), command=command[0]):
                    self.refused(fixture.run(*command, "--db", name, timeout=30), b"not a regular file")

    def test_other_programs_databases_and_damaged_ones(self) -> None:
        ours = self.path("ours.db")
        self.assertEqual(fixture.ingest(ours, self.spots).returncode, 0)
        empty_with_our_version = self.path("version-only.db")
        with sqlite3.connect(empty_with_our_version) as db:
            db.execute("PRAGMA user_version = 1")
        our_names_other_content = self.path("same-names.db")
        with sqlite3.connect(our_names_other_content) as db:
            for table in ("schemas", "sources", "source_progress", "frames", "spots", "dirty_windows", "records"):
                db.execute(f"CREATE TABLE {table} (x)")
            db.execute("PRAGMA user_version = 1")
        damaged = self.path("damaged.db")
        shutil.copyfile(ours, damaged)
        with open(damaged, "r+b") as file:
            page = int.from_bytes(file.read(18)[16:18], "big")
            file.seek(page)                        # every page but the first, which lists the tables
            file.write(b"\xa5" * (os.path.getsize(damaged) - page))
        cut = self.path("cut.db")
        with open(ours, "rb") as source, open(cut, "wb") as out:
            out.write(source.read()[:100])         # the header alone
        for database, words in ((empty_with_our_version, b"not a station database"),
                                (our_names_other_content, b"not a station database"),
                                (damaged, b"damaged"), (cut, b"")):
            for command in ("ingest", "records"):
                with self.subTest(os.path.basename(database), command=command):
                    copy = self.path(f"copy-{command}-{os.path.basename(database)}")
                    shutil.copyfile(database, copy)
                    result = (fixture.ingest(copy, self.spots) if command == "ingest"
                              else fixture.run("records", "--db", copy))
                    self.refused(result, os.path.basename(copy).encode(), words)

    def test_damaged_records_are_named_not_a_traceback(self) -> None:
        ours = self.path("ours.db")
        self.assertEqual(fixture.ingest(ours, self.spots).returncode, 0)
        # Each a hand-edit of the first record (the second is the one it damages).
        cases = [
            ("fields = '{\"latitude_e4\": 5'", "fields cut short"),
            ("fields = '[1, 2]'", "fields no object"),
            ("frames = 'null'", "frames no list"),
            ("missing = 'x'", "missing no JSON"),
            ("slot = 100000000000000000", "slot past any date"),
            ("slot = -100000000000000000", "slot before any date"),
            ("slot = 'soon'", "slot no number"),
        ]
        for change, what in cases:
            database = self.path(f"{what.replace(' ', '-')}.db")
            shutil.copyfile(ours, database)
            with sqlite3.connect(database) as db:
                db.execute(f"UPDATE records SET {change} WHERE id = (SELECT min(id) FROM records)")
            db.close()
            for command in (("records",), ("export", "--format", "gpx"), ("export", "--format", "jsonl")):
                with self.subTest(what, command=command[-1]):
                    result = fixture.run(*command, "--db", database)
                    self.assertEqual(result.returncode, 2, result.stderr)
                    self.assertNotIn(b"Traceback", result.stderr)
                    self.assertIn(os.path.basename(database).encode() + b": damaged: ", result.stderr)
                    self.assertIn(b" record of 'tracker'", result.stderr)
                    if command[0] == "export":
                        self.assertEqual(result.stdout, b"")
                    else:
                        # The records before the damaged one are printed, none after it.
                        self.assertLessEqual(len(result.stdout.splitlines()), 1)

    def test_a_reader_who_cannot_write_the_folder_reads_it(self) -> None:
        if os.geteuid() != 0 or not shutil.which("setpriv"):
            self.skipTest("needs root and setpriv to read as another user")
        # A folder only its owner writes, a database everyone may read.
        folder = self.path("station")
        os.mkdir(folder)
        database = os.path.join(folder, "station.db")
        self.assertEqual(fixture.ingest(database, self.spots).returncode, 0)
        for name in (self.folder, folder):
            os.chmod(name, 0o755)
        os.chmod(database, 0o644)
        other = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
        probe = subprocess.run(other + [sys.executable, "-c", "import tolvek_ground"], capture_output=True, timeout=60)
        if probe.returncode != 0:
            self.skipTest(f"another user cannot run the program here: {probe.stderr.decode(errors='replace')}")
        commands = [("records",), ("records", "--output", "csv"), ("export", "--format", "gpx")]
        expected = {command: fixture.run(*command, "--db", database).stdout for command in commands}
        self.assertTrue(all(expected.values()))
        # Readers leave the WAL's files behind; the last writer to close takes them away.
        closing = sqlite3.connect(database)
        closing.execute("SELECT count(*) FROM records").fetchone()
        closing.close()
        # Idle (no writer's files beside it), then while a writer holds it open.
        writer = sqlite3.connect(database, isolation_level=None)
        try:
            for state in ("idle", "held open"):
                if state == "held open":
                    writer.execute("BEGIN IMMEDIATE")
                    writer.execute("UPDATE sources SET mtime = mtime")
                    writer.execute("COMMIT")
                    self.assertTrue(os.path.exists(database + "-shm"))
                else:
                    self.assertFalse(os.path.exists(database + "-wal"))
                for command in commands:
                    with self.subTest(state, command=" ".join(command)):
                        result = subprocess.run(other + [sys.executable, "-m", "tolvek_ground", *command, "--db",
                                                         database], capture_output=True, timeout=120)
                        self.assertEqual(result.returncode, 0, result.stderr)
                        self.assertEqual(result.stdout, expected[command])
        finally:
            writer.close()
        self.assertEqual(sorted(os.listdir(folder)), ["station.db"])

    def test_runs_that_make_the_same_new_database_at_once_agree(self) -> None:
        runs = 20
        for attempt in range(3):
            database = self.path(f"new-{attempt}.db")
            with concurrent.futures.ThreadPoolExecutor(runs) as pool:
                results = list(pool.map(lambda _: fixture.ingest(database, self.spots), range(runs)))
            for result in results:
                self.assertEqual(result.returncode, 0, result.stderr)
            shown = fixture.run("records", "--db", database)
            self.assertEqual([json.loads(line)["status"] for line in shown.stdout.splitlines()],
                             ["complete", "partial"])

    def test_a_database_on_a_read_only_medium_can_be_read(self) -> None:
        medium = self.path("medium")
        os.mkdir(medium)
        database = os.path.join(medium, "station.db")
        self.assertEqual(fixture.ingest(database, self.spots).returncode, 0)
        # Read from a copy: reading it in place would leave the files a
        # reader of a WAL database shares, which a read-only medium lacks.
        copy = shutil.copyfile(database, self.path("copy.db"))
        expected = fixture.run("records", "--db", copy).stdout
        self.assertTrue(expected)
        # A read-only bind mount of the folder, in a mount namespace of its own.
        mount = f"mount --bind -o ro {medium} {medium}"
        try:
            probe = subprocess.run(["unshare", "--mount", "sh", "-c", f"{mount} && ! touch {medium}/probe"],
                                   capture_output=True, timeout=60)
        except FileNotFoundError:
            self.skipTest("no unshare to make a read-only mount with")
        if probe.returncode != 0:
            self.skipTest(f"cannot make a read-only mount here: {probe.stderr.decode(errors='replace')}")
        result = subprocess.run(["unshare", "--mount", "sh", "-c",
                                 f"{mount} && exec {sys.executable} -m tolvek_ground records --db {database}"],
                                capture_output=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, expected)


if __name__ == "__main__":
    unittest.main()

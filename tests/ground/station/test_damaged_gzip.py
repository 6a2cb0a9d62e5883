# SPDX-License-Identifier: MIT
"""A gzip source that cannot be read to its end: the run says where it
stopped and fails, what came before is stored, and the source is not
recorded as read, so each run says so again; the members after a damaged
one are not read."""

from __future__ import annotations

import gzip
import os
import sqlite3
import tempfile
import unittest

import station_fixture as fixture


class DamagedGzipTest(unittest.TestCase):
    def setUp(self) -> None:
        self._folder = tempfile.TemporaryDirectory()
        self.folder = self._folder.name
        self.parts = []
        for part in range(3):
            lines = []
            for record in range(part * 4, part * 4 + 4):
                lines += fixture.ordinary_lines(300, fixture.FIRST_SLOT + record * fixture.SCHEMA.start_every)
                lines += fixture.record_lines(record)
            self.parts.append(("\n".join(lines) + "\n").encode())
        self.members = [gzip.compress(part, mtime=0) for part in self.parts]

    def tearDown(self) -> None:
        self._folder.cleanup()

    def test_a_source_read_in_part_fails_and_stays_unfinished(self) -> None:
        first, second = (part.count(b"\n") for part in self.parts[:2])
        middle = bytearray(self.members[1])
        middle[len(middle) // 2] ^= 0x55
        whole = b"".join(self.members)
        cases = {
            # name: content, its reading's reason, the last whole line read at least, at most
            "intact": (whole, None, 0, 0),
            "middle member damaged": (self.members[0] + bytes(middle) + self.members[2], "BadGzipFile", first,
                                      first + second + 100),   # damaged data may inflate to more lines
            "cut at 60%": (whole[:len(whole) * 6 // 10], "EOFError", first, first + second),
        }
        for name, (content, reason, least, most) in cases.items():
            for jobs in ("1", "2"):
                with self.subTest(name, jobs=jobs):
                    path = os.path.join(self.folder, f"{name}.csv.gz")
                    with open(path, "wb") as out:
                        out.write(content)
                    database = os.path.join(self.folder, f"{name}-{jobs}.db")
                    for run in ("first", "again"):
                        result = fixture.ingest(database, "--jobs", jobs, path, batch_lines=500)
                        errors = result.stderr.decode()
                        with sqlite3.connect(database) as db:
                            ((line, done),) = db.execute("SELECT line, done FROM source_progress").fetchall()
                            made = db.execute("SELECT count(*) FROM records WHERE status = 'complete'").fetchone()
                        self.assertNotIn("Traceback", errors)
                        if reason is None:
                            self.assertEqual((result.returncode, done, made[0]), (0, 1, 12), errors)
                            continue
                        self.assertEqual(result.returncode, 2, (run, errors))
                        self.assertEqual(done, 0)
                        stopped = errors.split(f"cannot be read to its end: read error ({reason}) after line ")[1]
                        self.assertTrue(least <= int(stopped.split(";")[0]) <= most, errors)
                        self.assertEqual(line, int(stopped.split(";")[0]) + 1)
                        # The first member's four records are stored; nothing of the third member is.
                        self.assertGreaterEqual(made[0], 4)
                        self.assertLessEqual(made[0], 8)


if __name__ == "__main__":
    unittest.main()

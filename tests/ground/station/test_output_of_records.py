# SPDX-License-Identifier: MIT
"""What ``records`` and ``decode`` print: JSON Lines and CSV, and the filters."""

from __future__ import annotations

import csv
import io
import json
import os
import tempfile
import unittest

import station_fixture as fixture

# Record 0 complete, 1 partial (frame 1 lost), 2 complete, at 10-minute steps.
FIRST_START = fixture.FIRST_SLOT * fixture.SLOT_SECONDS


def iso(seconds: int) -> str:
    import datetime

    return datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


class RecordsOutputTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls) -> None:
        cls._folder = tempfile.TemporaryDirectory()
        folder = cls._folder.name
        lines = fixture.ordinary_lines(5)
        for record in range(3):
            lines += fixture.record_lines(record, present=(0, 2) if record == 1 else None)
        cls.spots = fixture.write(os.path.join(folder, "spots.csv"), lines)
        cls.database = os.path.join(folder, "station.db")
        result = fixture.ingest(cls.database, cls.spots)
        assert result.returncode == 0, result.stderr

    @classmethod
    def tearDownClass(cls) -> None:
        cls._folder.cleanup()

    def records(self, *options: str) -> list[dict]:
        result = fixture.run("records", "--db", self.database, *options)
        self.assertEqual(result.returncode, 0, result.stderr)
        return [json.loads(line) for line in result.stdout.decode().splitlines()]

    def test_json_lines_give_every_key_with_its_type(self) -> None:
        shown = self.records()
        self.assertEqual([r["status"] for r in shown], ["complete", "partial", "complete"])
        complete, partial = shown[0], shown[1]
        self.assertEqual(set(complete), {"start", "schema", "format", "status", "fields", "frames", "missing",
                                         "verified", "ambiguous", "reason", "receivers", "audit", "mark"})
        self.assertEqual(complete["start"], iso(FIRST_START))
        self.assertRegex(complete["start"], r"\A\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\Z")
        self.assertEqual((complete["schema"], complete["format"]), ("tracker", "wspr"))
        self.assertEqual(complete["fields"], fixture.values(0))
        self.assertEqual(complete["frames"], fixture.SCHEMA.encode(fixture.values(0)))
        self.assertEqual((complete["missing"], complete["verified"], complete["ambiguous"], complete["reason"],
                          complete["mark"]), ([], True, False, None, None))
        self.assertEqual(complete["receivers"], len(fixture.RECEIVERS))
        # The one combination of its frames, tried against the check.
        bits = fixture.SCHEMA.check_bits
        self.assertEqual(complete["audit"], {"combinations": 1, "passed": 1, "check_bits": bits,
                                             "false_pass": 2.0 ** -bits})
        frames = fixture.SCHEMA.encode(fixture.values(1))
        self.assertEqual(partial["frames"], [frames[0], None, frames[2]])
        self.assertEqual((partial["missing"], partial["verified"]), ([1], False))
        self.assertEqual(partial["audit"], {"combinations": 0, "passed": 0, "check_bits": bits, "false_pass": None})
        self.assertEqual(partial["start"], iso(FIRST_START + 600))

    def test_filters(self) -> None:
        second, third = FIRST_START + 600, FIRST_START + 1200
        cases = [
            ((), [0, 600, 1200]),
            (("--since", str(second)), [600, 1200]),
            (("--since", iso(second)), [600, 1200]),
            (("--since", iso(second)[:-1] + "+00:00"), [600, 1200]),
            (("--since", iso(second)[:-1]), [600, 1200]),             # no zone: UTC
            (("--since", iso(second)[:-1] + "+01:00"), [0, 600, 1200]),  # an hour earlier
            (("--until", str(third)), [0, 600]),                      # exclusive
            (("--since", iso(FIRST_START)[:10]), [0, 600, 1200]),    # a date
            (("--until", iso(FIRST_START)[:10]), []),
            (("--status", "partial"), [600]),
            (("--status", "complete,rejected"), [0, 1200]),
            (("--since", str(second), "--status", "complete"), [1200]),
            (("--schema", "tracker", "--until", str(second)), [0]),
        ]
        for options, starts in cases:
            with self.subTest(options=options):
                self.assertEqual([r["start"] for r in self.records(*options)],
                                 [iso(FIRST_START + offset) for offset in starts])

    def test_csv_has_a_column_per_field(self) -> None:
        result = fixture.run("records", "--db", self.database, "--output", "csv")
        self.assertEqual(result.returncode, 0, result.stderr)
        rows = list(csv.DictReader(io.StringIO(result.stdout.decode())))
        names = [field.name for field in fixture.SCHEMA.fields]
        header = next(csv.reader(io.StringIO(result.stdout.decode())))
        self.assertEqual(header, ["start", "schema", "format", "status", *names,
                                  "frames", "missing", "verified", "ambiguous", "reason", "receivers", "false_pass",
                                  "mark"])
        self.assertEqual(len(rows), 3)
        partial = rows[1]
        self.assertEqual((partial["status"], partial["missing"], partial["verified"]), ("partial", "1", "false"))
        self.assertEqual((rows[0]["false_pass"], partial["false_pass"]), (str(2.0 ** -fixture.SCHEMA.check_bits), ""))
        # The fields of frames 0 and 2 are given, those touching frame 1 are empty.
        for field in fixture.SCHEMA.fields:
            inside = 1 not in fixture.SCHEMA.field_frames(field)
            expected = fixture.values(1)[field.name]
            shown = {True: "true", False: "false"}.get(expected, str(expected)) if inside else ""
            self.assertEqual(partial[field.name], shown, field.name)
        frames = fixture.SCHEMA.encode(fixture.values(1))
        self.assertEqual(partial["frames"], f"{frames[0]};;{frames[2]}")

    def test_decode_prints_what_ingest_stores(self) -> None:
        for output in ("jsonl", "csv"):
            with self.subTest(output):
                decoded = fixture.run("decode", "--schema", fixture.SCHEMA_PATH, "--output", output, self.spots)
                self.assertEqual(decoded.returncode, 0, decoded.stderr)
                stored = fixture.run("records", "--db", self.database, "--output", output)
                self.assertEqual(decoded.stdout, stored.stdout)
                self.assertRegex(decoded.stderr.decode(), r"lines read, .* spots")

    def test_a_closed_pipe_ends_quietly_and_a_failed_write_is_an_error(self) -> None:
        import subprocess
        import sys

        reader = subprocess.Popen(
            [sys.executable, "-m", "tolvek_ground", "records", "--db", self.database],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        reader.stdout.close()
        self.assertEqual((reader.wait(timeout=60), reader.stderr.read()), (141, b""))
        reader.stderr.close()
        if os.path.exists("/dev/full"):
            with open("/dev/full", "wb") as full:
                failed = fixture.run("records", "--db", self.database, stdout=full, stderr=subprocess.PIPE)
            self.assertEqual(failed.returncode, 2)
            self.assertIn(b"cannot write", failed.stderr)


if __name__ == "__main__":
    unittest.main()

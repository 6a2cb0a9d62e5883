# SPDX-License-Identifier: MIT
"""tolvek-ground schedule: the starts and send times it prints are those the
example tracker, built from the generated header, sends its frames at."""

from __future__ import annotations

import json
import os
import subprocess
import tempfile
import unittest

from test_record_schema import EXAMPLES

PROGRAM = os.environ.get("TOLVEK_GROUND_PROGRAM")
TRACKERS = {"wspr": os.environ.get("EXAMPLE_TRACKER_WSPR"), "ft4": os.environ.get("EXAMPLE_TRACKER_FT4")}
SCHEMAS = {"wspr": os.path.join(EXAMPLES, "tracker.json"), "ft4": os.path.join(EXAMPLES, "tracker", "tracker_ft4.json")}
LAUNCH = 1782021613  # 2026-06-21T06:00:13Z: inside a slot


def schedule(*args: str) -> subprocess.CompletedProcess:
    assert PROGRAM
    return subprocess.run([PROGRAM, "schedule", *args], capture_output=True, text=True, timeout=60)


def station_time(logged: str) -> str:
    """A transmit log's time as the station writes it: the tracker always
    writes milliseconds, the station only those that are not 0."""
    millis = logged[-4:-1].rstrip("0")
    return logged[:-5] + (f".{millis}" if millis else "") + "Z"


@unittest.skipUnless(PROGRAM and all(TRACKERS.values()), "the program and the example trackers (set by ctest)")
class AgainstTheTracker(unittest.TestCase):
    def test_the_tracker_sends_when_the_schedule_says(self) -> None:
        for mode, hours in (("wspr", 3), ("ft4", 0.5)):
            with self.subTest(mode), tempfile.TemporaryDirectory() as folder:
                flight = os.path.join(folder, "flight.txt")
                with open(flight, "w") as out:
                    for second in range(LAUNCH, LAUNCH + int(hours * 3600), 10):
                        out.write(f"{second} 1 521000 52000 12000 80 9 -30 3600\n")
                log = subprocess.run([TRACKERS[mode], flight], capture_output=True, text=True, check=True).stdout
                sent = [line.split("\t")[0] for line in log.splitlines() if not line.startswith("#")]
                frames = json.loads(schedule("--schema", SCHEMAS[mode], "--count", "1", "--output", "jsonl",
                                             "--from", str(LAUNCH)).stdout)["frames"]
                per_record = len(frames)
                records = len(sent) // per_record
                printed = schedule("--schema", SCHEMAS[mode], "--from", str(LAUNCH), "--count", str(records))
                self.assertEqual(printed.returncode, 0, printed.stderr)
                expected = [time for line in printed.stdout.splitlines() for time in line.split("\t")[1:]]
                self.assertEqual([station_time(t) for t in sent], expected)
                self.assertGreater(records, 10)


@unittest.skipUnless(PROGRAM, "TOLVEK_GROUND_PROGRAM names the program (set by ctest)")
class BadInput(unittest.TestCase):
    def test_bad_input_is_refused_with_nothing_on_standard_output(self) -> None:
        schema = SCHEMAS["wspr"]
        for args in (["--schema", "/nonexistent.json"], ["--schema", schema, "--from", "yesterday"],
                     ["--schema", schema, "--count", "0"], ["--schema", schema, "--from", "99999999999"],
                     ["--schema", schema, "--output", "csv"]):
            with self.subTest(args):
                done = schedule(*args)
                self.assertEqual((done.returncode, done.stdout), (2, ""))
                self.assertTrue(done.stderr.startswith("tolvek-ground"), done.stderr)
                self.assertNotIn("Traceback", done.stderr)

    def test_a_start_whose_send_time_is_past_is_not_printed(self) -> None:
        # 06:04:00 starts a record; once its send time, 06:04:01, has passed, the next is 06:14.
        first = schedule("--schema", SCHEMAS["wspr"], "--from", "2026-06-21T06:04:01Z", "--count", "1").stdout
        later = schedule("--schema", SCHEMAS["wspr"], "--from", "2026-06-21T06:04:01.001Z", "--count", "1").stdout
        self.assertTrue(first.startswith("2026-06-21T06:04:00Z\t2026-06-21T06:04:01Z\t"), first)
        self.assertTrue(later.startswith("2026-06-21T06:14:00Z\t"), later)


if __name__ == "__main__":
    unittest.main()

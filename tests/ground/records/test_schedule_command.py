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
LAST_SECOND = 2**32 - 1  # 2106-02-07T06:28:15Z, the last the tracker's 32-bit seconds hold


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

    def test_the_tracker_stops_at_the_end_of_32_bit_time_where_the_schedule_does(self) -> None:
        # Flights to a last fix at 06:27 (the last FT4 start) and at the last
        # second 32 bits hold; before, the tracker's clock wrapped to 1970 and
        # it sent for ever. (mode, the last fix, whether the tracker stops
        # before it)
        for mode, last, early in (("wspr", LAST_SECOND - 75, True), ("wspr", LAST_SECOND, True),
                                  ("ft4", LAST_SECOND - 75, False), ("ft4", LAST_SECOND, True)):
            with self.subTest(mode, last=last), tempfile.TemporaryDirectory() as folder:
                flight, log = os.path.join(folder, "flight.txt"), os.path.join(folder, "transmit.log")
                with open(flight, "w") as out:
                    for second in range(last - 3600, last + 1, 5):
                        out.write(f"{second} 1 521000 52000 12000 80 9 -30 3600\n")
                with open(log, "w") as out:
                    flown = subprocess.run([TRACKERS[mode], flight], stdout=out, stderr=subprocess.PIPE,
                                           text=True, timeout=30)
                self.assertEqual(flown.returncode, 0, flown.stderr)
                self.assertEqual("stopped before the flight's end" in flown.stderr, early, flown.stderr)
                with open(log) as file:
                    sent = [line.split("\t")[0] for line in file if not line.startswith("#")]
                printed = schedule("--schema", SCHEMAS[mode], "--from", str(last - 3600), "--count", "1000")
                self.assertEqual(printed.returncode, 0, printed.stderr)
                self.assertIn("the last start whose frames all lie within the tracker's 32-bit time",
                              printed.stderr)
                expected = [time for line in printed.stdout.splitlines() for time in line.split("\t")[1:]]
                self.assertEqual([station_time(t) for t in sent], expected)
                self.assertTrue(sent[-1].startswith("2106-02-07T06:"), sent[-1])

    def test_a_second_32_bits_do_not_hold_is_refused(self) -> None:
        # Read modulo 2^32 before: 4294967296 flew from 1970, -1 from 2106.
        for second in (str(LAST_SECOND + 1), "18446744073709551616", "-1"):
            with self.subTest(second), tempfile.TemporaryDirectory() as folder:
                flight = os.path.join(folder, "flight.txt")
                with open(flight, "w") as out:
                    out.write(f"{second} 1 521000 52000 12000 80 9 -30 3600\n")
                flown = subprocess.run([TRACKERS["wspr"], flight], capture_output=True, text=True, timeout=30)
                self.assertEqual((flown.returncode, flown.stdout), (2, ""))
                self.assertIn(second, flown.stderr)


@unittest.skipUnless(PROGRAM, "TOLVEK_GROUND_PROGRAM names the program (set by ctest)")
class BadInput(unittest.TestCase):
    def test_bad_input_is_refused_with_nothing_on_standard_output(self) -> None:
        schema = SCHEMAS["wspr"]
        with tempfile.TemporaryDirectory() as folder:
            endless = os.path.join(folder, "endless.json")
            with open(schema) as file, open(endless, "w") as out:
                json.dump({**json.load(file), "start_slots": {"every": 2**31 - 1, "offset": 0}}, out)
            # (arguments, words of the message)
            cases = [(["--schema", "/nonexistent.json"], "nonexistent"),
                     (["--schema", schema, "--from", "yesterday"], "yesterday"),
                     (["--schema", schema, "--count", "0"], "--count"),
                     (["--schema", schema, "--output", "csv"], "csv"),
                     (["--schema", schema, "--from", "-1"], "before 1970"),
                     # Past the last start (06:14, sent at 06:14:01), beyond 32 bits, beyond the calendar.
                     (["--schema", schema, "--from", "2106-02-07T06:14:01.001Z"], "the last starts at 2106-02-07T06:14:00Z"),
                     (["--schema", schema, "--from", "99999999999"], "no record starts at or after 99999999999"),
                     (["--schema", schema, "--from", "253402300800"], "no record starts at or after 253402300800"),
                     (["--schema", schema, "--from", "999999999999999"], "after 999999999999999 within"),
                     (["--schema", endless], "start_slots.every 2147483647 must be at most 35791392")]
            for args, words in cases:
                with self.subTest(args):
                    done = schedule(*args)
                    self.assertEqual((done.returncode, done.stdout), (2, ""))
                    self.assertTrue(done.stderr.startswith("tolvek-ground"), done.stderr)
                    self.assertIn(words, done.stderr)
                    self.assertNotIn("Traceback", done.stderr)

    def test_the_listing_stops_at_the_last_start_and_says_so(self) -> None:
        with tempfile.TemporaryDirectory() as folder:
            rare = os.path.join(folder, "rare.json")
            with open(SCHEMAS["ft4"]) as file, open(rare, "w") as out:
                json.dump({**json.load(file), "start_slots": {"every": 100_000_000, "offset": 0}}, out)
            # (schema, --from, --count, lines printed, the last start)
            cases = [(SCHEMAS["wspr"], "2106-01-01", "1000000", 5366, "2106-02-07T06:14:00Z"),
                     (SCHEMAS["ft4"], "2106-02-07T06:27:00.5Z", "3", 1, "2106-02-07T06:27:00Z"),
                     (rare, "0", "10", 6, "2088-10-30T18:40:00Z")]
            for path, start, count, lines, last in cases:
                with self.subTest(path=os.path.basename(path), start=start):
                    done = schedule("--schema", path, "--from", start, "--count", count)
                    self.assertEqual(done.returncode, 0, done.stderr)
                    printed = done.stdout.splitlines()
                    self.assertEqual((len(printed), printed[-1].split("\t")[0]), (lines, last))
                    self.assertEqual(done.stderr, f"tolvek-ground: schedule: {lines} of {count} starts: the last "
                                                  "start whose frames all lie within the tracker's 32-bit time is "
                                                  f"{last}\n")

    def test_a_start_whose_send_time_is_past_is_not_printed(self) -> None:
        # 06:04:00 starts a record; once its send time, 06:04:01, has passed, the next is 06:14.
        first = schedule("--schema", SCHEMAS["wspr"], "--from", "2026-06-21T06:04:01Z", "--count", "1").stdout
        later = schedule("--schema", SCHEMAS["wspr"], "--from", "2026-06-21T06:04:01.001Z", "--count", "1").stdout
        self.assertTrue(first.startswith("2026-06-21T06:04:00Z\t2026-06-21T06:04:01Z\t"), first)
        self.assertTrue(later.startswith("2026-06-21T06:14:00Z\t"), later)


if __name__ == "__main__":
    unittest.main()

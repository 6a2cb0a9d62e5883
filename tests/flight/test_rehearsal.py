# SPDX-License-Identifier: MIT
"""A short rehearsal flight of each example tracker, WSPR and FT4, through
WSJT-X's own simulators and decoders into the station: records come back
complete or partial, and none wrong. A tracker a slot late sends records
the station cannot place."""

from __future__ import annotations

import json
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

REHEARSE = os.environ.get("REHEARSE")
BUILD = os.environ.get("TOLVEK_BUILD")
SOURCE = os.environ.get("TOLVEK_SOURCE_DIR")
TOOLS = ("wsprsim", "wsprd", "ft4sim_mult", "jt9")
try:
    import numpy  # noqa: F401
    HAVE_NUMPY = True
except ImportError:
    HAVE_NUMPY = False
ready = unittest.skipUnless(
    REHEARSE and BUILD and SOURCE and HAVE_NUMPY and all(shutil.which(tool) for tool in TOOLS),
    "the rehearsal (set by ctest), Debian's wsjtx and python3-numpy")


def rehearse(*args: str) -> subprocess.CompletedProcess:
    assert REHEARSE and BUILD
    return subprocess.run([sys.executable, REHEARSE, "--build", BUILD, *args], capture_output=True, text=True,
                          timeout=600)


def figures(report: str, name: str) -> dict:
    line = next(line for line in report.splitlines() if line.startswith(name + ":"))
    return {what: int(n) for n, what in re.findall(r"(\d+) (records sent|complete|partial|lost|rejected)", line)}


@ready
class ShortRehearsal(unittest.TestCase):
    def test_a_short_flight_of_each_mode_brings_records_back_and_none_wrong(self) -> None:
        assert SOURCE and BUILD
        built = os.path.join(BUILD, "examples")
        # In WSPR, the two trackers are two flights of the example schema, each
        # under a flight key of its own: each flight's records are judged by its
        # own tracker's alone. In FT4, one schema without a key.
        two_flights = ("--schema", os.path.join(built, "tracker_VK3ABC-11.json"),
                       "--tracker", os.path.join(built, "example_tracker_wspr_11"),
                       "--other-schema", os.path.join(built, "tracker_VK3ABC-12.json"),
                       "--other-tracker", os.path.join(built, "example_tracker_wspr_12"))
        # Half an hour is four WSPR records of each flight, a quarter of an
        # hour sixteen FT4 ones; long flights are examples/flight/matrix's.
        ft4 = ("--schema", os.path.join(SOURCE, "examples", "tracker", "tracker_ft4.json"))
        for name, options, hours in (("two WSPR flights", two_flights, "0.5"), ("FT4", ft4, "0.25")):
            with self.subTest(name):
                done = rehearse(*options, "--hours", hours, "--receivers", "3")
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertIn("records wrong: 0", done.stdout)
                sent = int(re.search(r"frames sent (\d+), decoded (\d+)", done.stdout).group(1))
                decoded = int(re.search(r"frames sent (\d+), decoded (\d+)", done.stdout).group(2))
                ours = figures(done.stdout, "our tracker")
                self.assertGreater(sent, 0)
                self.assertGreater(decoded, sent // 2)
                self.assertEqual(ours["records sent"] * 3, sent)  # both schemas: 3 frames a record
                # A record lost or rejected would show a fault: every frame was sent on time.
                self.assertGreater(ours["complete"], ours["records sent"] // 2)
                self.assertEqual(ours["complete"] + ours["partial"] + ours["lost"] + ours["rejected"],
                                 ours["records sent"])
                theirs = figures(done.stdout, "the other tracker")
                self.assertGreater(theirs["complete"], 0)
                if options is two_flights:
                    self.assertGreater(theirs["complete"], theirs["records sent"] // 2)

    def test_a_second_tracker_on_our_frequency_makes_no_wrong_record_that_claims_to_be_sound(self) -> None:
        assert SOURCE
        done = rehearse("--schema", os.path.join(SOURCE, "examples", "tracker", "tracker_ft4.json"), "--hours", "0.2",
                        "--receivers", "3", "--other-offset", "0", "--other-early", "17", "--json")
        self.assertEqual(done.returncode, 0, done.stderr)
        figures = json.loads(done.stdout)
        self.assertEqual((figures["wrong_unflagged"], figures["wrong_verified"]), (0, 0), figures)
        ours, theirs = figures["trackers"]["our tracker"], figures["trackers"]["the other tracker"]
        # Switched on 17 minutes earlier, it has sent more records, and both
        # come back though their frames share slots and frequency.
        self.assertGreater(theirs["sent"], ours["sent"])
        self.assertGreater(ours["complete"], ours["sent"] // 2)
        self.assertGreater(theirs["complete"], 0)

    def test_a_tracker_a_slot_late_has_no_record_placed(self) -> None:
        assert BUILD
        with tempfile.TemporaryDirectory() as folder:
            late = os.path.join(folder, "late_tracker")
            example = os.path.join(BUILD, "examples", "example_tracker_wspr")
            # A firmware that sends each frame one slot after the schedule's.
            with open(late, "w") as out:
                out.write(f"#!{sys.executable}\nimport datetime, subprocess, sys\n"
                          f"log = subprocess.run([{example!r}, sys.argv[1]], capture_output=True, text=True).stdout\n"
                          "for line in log.splitlines():\n"
                          "    if line.startswith('#'):\n        print(line); continue\n"
                          "    stamp, frame = line.split('\\t')\n"
                          "    t = datetime.datetime.strptime(stamp, '%Y-%m-%dT%H:%M:%S.%fZ') + datetime.timedelta(minutes=2)\n"
                          "    print(t.strftime('%Y-%m-%dT%H:%M:%S.') + stamp[-4:-1] + 'Z\\t' + frame)\n")
            os.chmod(late, os.stat(late).st_mode | stat.S_IXUSR)
            # Two records of each tracker.
            done = rehearse("--tracker", late, "--other-tracker", example, "--hours", "0.3", "--receivers", "1")
            self.assertEqual(done.returncode, 0, done.stderr)
            ours = figures(done.stdout, "our tracker")
            self.assertGreater(ours["records sent"], 0)
            self.assertEqual((ours["complete"], ours["partial"]), (0, 0), done.stdout)
            self.assertIn("records wrong: 0", done.stdout)


@unittest.skipUnless(REHEARSE and BUILD and SOURCE, "the rehearsal (set by ctest)")
class BadInput(unittest.TestCase):
    def test_bad_input_is_refused_with_nothing_on_standard_output(self) -> None:
        assert SOURCE
        jt9 = os.path.join(SOURCE, "tests", "ground", "live", "jt9_tracker.json")
        ft4 = os.path.join(SOURCE, "examples", "tracker", "tracker_ft4.json")
        for args in (["--schema", "/nonexistent.json"], ["--schema", jt9], ["--hours", "0"],
                     ["--tracker", "/nonexistent"], ["--launch", "yesterday"], ["--receivers", "99"],
                     ["--receivers", "0"], ["--other-place", "95,0"], ["--ordinary", "5,2"],
                     ["--receiver-error", "nan"], ["--schema", ft4, "--named-receivers"]):
            with self.subTest(args):
                done = rehearse(*args)
                self.assertEqual((done.returncode, done.stdout), (2, ""))
                self.assertTrue(done.stderr.startswith("rehearse"), done.stderr)
                self.assertNotIn("Traceback", done.stderr)

    def test_a_tracker_that_fails_is_reported(self) -> None:
        done = rehearse("--tracker", "/bin/false", "--hours", "0.2")
        self.assertEqual((done.returncode, done.stdout), (2, ""))
        self.assertIn("failed", done.stderr)


if __name__ == "__main__":
    unittest.main()

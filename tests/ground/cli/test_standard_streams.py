# SPDX-License-Identifier: MIT
"""Closed or full standard streams: bad input before any work, or a failed
write, each with a message and status 2, never a traceback."""

from __future__ import annotations

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..", "..")
SCHEMA = os.path.join(ROOT, "examples", "tracker.json")
FT4_SCHEMA = os.path.join(ROOT, "tests", "ground", "live", "ft4_tracker.json")
SPOTS = os.path.join(ROOT, "tests", "ground", "spots", "fixtures", "wsprnet.csv")
FRAMES = ["029RGO MC66 H", "105KCH GB41 P", "Q00AAA GL42 L"]


def run(args: list[str], close: int = -1, **kwargs: object) -> subprocess.CompletedProcess:
    """The program with standard stream ``close`` (0 or 1) closed, as a shell's ``<&-`` or ``>&-`` does."""
    preexec = (lambda: os.close(close)) if close >= 0 else None
    kwargs.setdefault("stdout", subprocess.PIPE if close != 1 else None)
    return subprocess.run([sys.executable, "-m", "tolvek_ground", *args], preexec_fn=preexec,
                          stderr=subprocess.PIPE, timeout=120, **kwargs)


class StandardStreamsTest(unittest.TestCase):
    def setUp(self) -> None:
        self._folder = tempfile.TemporaryDirectory()
        self.database = os.path.join(self._folder.name, "station.db")
        made = run(["ingest", "--schema", SCHEMA, "--db", self.database, SPOTS])
        self.assertEqual(made.returncode, 0, made.stderr)

    def tearDown(self) -> None:
        self._folder.cleanup()

    def assert_refused(self, result: subprocess.CompletedProcess, words: bytes) -> None:
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertNotIn(b"Traceback", result.stderr)
        self.assertIn(words, result.stderr)

    def test_closed_standard_output(self) -> None:
        commands = {
            "records": ["records", "--db", self.database],
            "decode": ["decode", "--schema", SCHEMA, SPOTS],
            "describe": ["describe", "--schema", SCHEMA],
            "header": ["header", SCHEMA],
            "pack": ["pack", "--schema", SCHEMA, "latitude_e4=0", "longitude_e4=0", "altitude_m=0",
                     "temperature_c=0", "voltage_mv=3000", "speed_kmh=0", "satellites=0", "gps_fix=true",
                     "phase=ground", "counter=0"],
            "unpack": ["unpack", "--schema", SCHEMA, *FRAMES],
            "listen": ["listen", "--schema", SCHEMA, "--db", self.database, "--udp", "127.0.0.1:0"],
            "subscribe": ["subscribe", "--schema", FT4_SCHEMA, "--db", self.database, "--mqtt", "127.0.0.1:1"],
            "upload --dry-run": ["upload", "sondehub", "--db", self.database, "--schema", "tracker",
                                 "--payload-callsign", "TOLVEK-1", "--dry-run"],
        }
        for name, args in commands.items():
            with self.subTest(name):
                self.assert_refused(run(args, close=1), b"standard output is closed")

    def test_closed_standard_input(self) -> None:
        for args in (["decode", "--schema", SCHEMA, "-"], ["ingest", "--schema", SCHEMA, "--db", self.database, "-"]):
            with self.subTest(args[0]):
                result = run(args, close=0)
                self.assert_refused(result, b"standard input is closed")
                self.assertEqual(result.stdout, b"")

    @unittest.skipUnless(os.path.exists("/dev/full"), "needs /dev/full")
    def test_help_into_a_full_disk_is_a_failed_write(self) -> None:
        for args in (["--help"], ["records", "--help"]):
            with self.subTest(args), open("/dev/full", "wb") as full:
                self.assert_refused(run(args, stdout=full), b"No space left on device")


if __name__ == "__main__":
    unittest.main()

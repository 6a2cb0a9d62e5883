# SPDX-License-Identifier: MIT
"""``tolvek-ground run --config F --check`` as a user runs it, the service's
systemd unit checked by systemd itself, and the log's lines."""

from __future__ import annotations

import io
import os
import shutil
import subprocess
import tempfile
import unittest

from tolvek_ground.service.log import Log, writing_to_journal

PROGRAM = os.environ.get("TOLVEK_GROUND_PROGRAM")
HERE = os.path.dirname(os.path.abspath(__file__))
UNIT = os.path.normpath(os.path.join(HERE, "..", "..", "..", "examples", "systemd", "tolvek-ground.service"))


@unittest.skipUnless(PROGRAM, "TOLVEK_GROUND_PROGRAM names the program (set by ctest)")
class CheckCommandTest(unittest.TestCase):
    def run_check(self, *args: str) -> subprocess.CompletedProcess:
        return subprocess.run([PROGRAM, "run", *args], capture_output=True, text=True, timeout=60)

    def test_good_and_bad(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "station.toml")
            with open(path, "w") as file:
                file.write('database = "station.sqlite"\n\n[page]\nport = 8080\n')
            done = self.run_check("--config", path, "--check")
            self.assertEqual((done.returncode, done.stderr), (0, ""))
            self.assertIn(f"{path}: good", done.stdout)
            self.assertIn("page: 127.0.0.1:8080", done.stdout)
            with open(path, "a") as file:
                file.write('allowed_hosts = ["bad\\u001b[31mhost"]\n')
            bad = self.run_check("--config", path, "--check")
            self.assertEqual((bad.returncode, bad.stdout), (2, ""))
            # The file, the line and the key; outside text escaped; no traceback.
            self.assertTrue(bad.stderr.startswith(f"tolvek-ground: {path}:5: page.allowed_hosts: "), bad.stderr)
            self.assertIn("\\x1b[31m", bad.stderr)
            self.assertNotIn("\x1b", bad.stderr)
            self.assertNotIn("Traceback", bad.stderr)
            unknown = os.path.join(folder, "unknown.toml")
            with open(unknown, "w") as file:
                file.write('database = "station.sqlite"\nflights = ["nowhere"]\n\n[page]\nport = 0\n')
            for args, words in [(("--config", os.path.join(folder, "none.toml"), "--check"), "No such file"),
                                (("--config", unknown), "the flight 'nowhere' is not in")]:
                with self.subTest(args=args):
                    refused = self.run_check(*args)
                    self.assertEqual((refused.returncode, refused.stdout), (2, ""))
                    self.assertIn(words, refused.stderr)
                    self.assertNotIn("Traceback", refused.stderr)


class UnitTest(unittest.TestCase):
    @unittest.skipUnless(shutil.which("systemd-analyze"), "systemd-analyze is not installed (Debian's systemd)")
    @unittest.skipUnless(PROGRAM, "TOLVEK_GROUND_PROGRAM names the program (set by ctest)")
    def test_systemd_verifies_the_unit(self):
        with open(UNIT) as file:
            text = file.read()
        for setting in ("DynamicUser=yes", "StateDirectory=tolvek-ground", "ProtectSystem=strict", "NoNewPrivileges=yes",
                        "PrivateTmp=yes", "ProtectHome=", "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX",
                        "ExecStart=/usr/local/bin/tolvek-ground run --config /etc/tolvek-ground/station.toml\n"):
            self.assertIn(setting, text)
        with tempfile.TemporaryDirectory() as folder:
            # Verifying wants the program where ExecStart names it: the one built here.
            unit = os.path.join(folder, "tolvek-ground.service")
            runnable = text.replace("/usr/local/bin/tolvek-ground", os.path.abspath(PROGRAM))
            with open(unit, "w") as file:
                file.write(runnable)
            done = subprocess.run(["systemd-analyze", "verify", unit], capture_output=True, text=True, timeout=60)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertNotIn("tolvek-ground.service:", done.stderr)      # no warning about a line of the unit
            # And it would say so of a fault.
            with open(unit, "w") as file:
                file.write(runnable.replace("ProtectSystem=strict", "ProtectSystem=strickt"))
            faulty = subprocess.run(["systemd-analyze", "verify", unit], capture_output=True, text=True, timeout=60)
            self.assertIn("tolvek-ground.service:", faulty.stderr)
            self.assertIn("strickt", faulty.stderr)


class LogTest(unittest.TestCase):
    def test_lines(self):
        plain = io.StringIO()
        Log(plain, journal=False, clock=lambda: 1_700_000_000).warning("hook: HTTP 503\nsecond line\x1b[2J")
        self.assertEqual(plain.getvalue(), "2023-11-14T22:13:20Z warning: hook: HTTP 503\\nsecond line\\x1b[2J\n")
        journal = io.StringIO()
        log = Log(journal, journal=True)
        log.error("mail: 535 refused")
        log.info("alert sent")
        self.assertEqual(journal.getvalue(), "<3>mail: 535 refused\n<6>alert sent\n")

    def test_journal_known_by_its_stream(self):
        with tempfile.TemporaryFile("w") as stream:
            status = os.fstat(stream.fileno())
            self.assertTrue(writing_to_journal(stream, {"JOURNAL_STREAM": f"{status.st_dev}:{status.st_ino}"}))
            self.assertFalse(writing_to_journal(stream, {"JOURNAL_STREAM": f"{status.st_dev}:{status.st_ino + 1}"}))
            self.assertFalse(writing_to_journal(stream, {}))
        self.assertFalse(writing_to_journal(io.StringIO(), {"JOURNAL_STREAM": "1:2"}))

    def test_a_log_that_cannot_be_written_stops_nothing(self):
        stream = io.StringIO()
        stream.close()
        Log(stream, journal=False).error("lost")


if __name__ == "__main__":
    unittest.main()

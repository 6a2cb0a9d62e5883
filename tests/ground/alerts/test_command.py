# SPDX-License-Identifier: MIT
"""Delivery by running a program: the event as JSON on its standard input,
no shell, its failure status and last words reported, a program that
hangs killed with what it started, and the station's secrets kept from it."""

from __future__ import annotations

import json
import os
import sys
import tempfile
import time
import unittest

from tolvek_ground.alerts import Command, CommandSettings, DeliveryFailed, Event

EVENT = Event("entered", "VK3ABC-11", 1_700_000_000.0, 77, "Tasman; rm -rf ~",
              {"latitude": -40.0, "longitude": 160.0, "altitude": 11000.0})


def alive(pid: int) -> bool:
    """Running: neither gone nor dead and waiting to be reaped."""
    try:
        with open(f"/proc/{pid}/stat") as file:
            return file.read().rpartition(")")[2].split()[0] != "Z"
    except FileNotFoundError:
        return False


class CommandTest(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.folder = folder.name

    def script(self, body: str) -> str:
        path = os.path.join(self.folder, "receiver.py")
        with open(path, "w") as file:
            file.write(f"#!{sys.executable}\nimport json, os, sys, time, subprocess\n{body}\n")
        os.chmod(path, 0o755)
        return path

    def test_event_on_standard_input(self):
        out = os.path.join(self.folder, "got.json")
        program = self.script("data = sys.stdin.read()\n"
                              "open(sys.argv[1], 'w').write(json.dumps({'stdin': data, 'argv': sys.argv[1:], "
                              "'id': os.environ.get('TOLVEK_EVENT_ID'), 'secret': os.environ.get('SMTP_SECRET')}))")
        os.environ["SMTP_SECRET"] = "hunter2"
        self.addCleanup(os.environ.pop, "SMTP_SECRET")
        Command(CommandSettings((program, out, "$HOME", "*"), 10, ("SMTP_SECRET",))).send(EVENT)
        with open(out) as file:
            got = json.load(file)
        self.assertEqual(json.loads(got["stdin"]), EVENT.as_dict())
        self.assertTrue(got["stdin"].endswith("\n"))
        # No shell: the words arrive as written; the region's text is only data.
        self.assertEqual(got["argv"], [out, "$HOME", "*"])
        self.assertEqual(got["id"], "entered:VK3ABC-11:Tasman%3B%20rm%20-rf%20~:77")
        self.assertIsNone(got["secret"])

    def test_failures(self):
        cases = [
            ("an exit status", "sys.stdin.read(); print('mailbox full', file=sys.stderr); sys.exit(3)",
             "exit status 3: mailbox full", True),
            ("a signal", "import signal; os.kill(os.getpid(), signal.SIGTERM)", "killed by signal 15", True),
            ("input not read", "sys.exit(0)", None, None),
        ]
        for name, body, reason, transient in cases:
            with self.subTest(name):
                command = Command(CommandSettings((self.script(body),), 10))
                if reason is None:
                    command.send(EVENT)
                    continue
                with self.assertRaises(DeliveryFailed) as caught:
                    command.send(EVENT)
                self.assertIn(reason, caught.exception.reason)
                self.assertEqual(caught.exception.transient, transient)
        with self.assertRaises(DeliveryFailed) as caught:
            Command(CommandSettings((os.path.join(self.folder, "missing"),), 10)).send(EVENT)
        self.assertFalse(caught.exception.transient)

    def test_timeout_kills_what_it_started(self):
        pid_file = os.path.join(self.folder, "child.pid")
        # The program starts a child holding its standard error, then hangs.
        program = self.script(f"child = subprocess.Popen([sys.executable, '-c', 'import time; time.sleep(60)'])\n"
                              f"open({pid_file!r}, 'w').write(str(child.pid))\ntime.sleep(60)")
        started = time.monotonic()
        with self.assertRaises(DeliveryFailed) as caught:
            Command(CommandSettings((program,), 1.0)).send(EVENT)
        self.assertLess(time.monotonic() - started, 10)
        self.assertIn("no end within 1 s, killed", caught.exception.reason)
        self.assertTrue(caught.exception.transient)
        with open(pid_file) as file:
            child = int(file.read())
        for _ in range(250):
            if not alive(child):
                break
            time.sleep(0.02)
        else:
            self.fail("the program's child outlived the timeout")


if __name__ == "__main__":
    unittest.main()

# SPDX-License-Identifier: MIT
"""``subscribe`` against Debian's mosquitto on loopback: reports published as
PSK Reporter lays them out, the tracker's among ordinary stations' and junk;
what it prints and stores, how it counts what it drops, and how it comes
back when the broker goes away."""

from __future__ import annotations

import json
import math
import os
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "sondehub"))

from local_mosquitto import Mosquitto, Publisher, free_port, report   # noqa: E402
from sondehub_server import SondeHubServer                            # noqa: E402
from subscriber import Subscriber                                     # noqa: E402

LIVE = os.path.join(HERE, "..", "live")
FT4_SCHEMA = os.path.join(LIVE, "ft4_tracker.json")
# The same schema, its fields given the roles SondeHub takes.
FT4_SCHEMA_ROLES = os.path.join(HERE, "..", "sondehub", "ft4_tracker.json")
WSPR_SCHEMA = os.path.join(HERE, "..", "..", "..", "examples", "tracker.json")
FT4_SLOT = 7.5
# The listener tests' record (counter 7) and the same record with counter 8.
FRAMES = ["CQ 4N0KDCBRJP", "CQ 4N1DCWPBIW", "CQ 4N2AAAAAPU"]
FRAMES_COUNTER_8 = ["CQ 4N0KDCBRJP", "CQ 4N1DOEGOBI", "CQ 4N2AAAAACK"]
VALUES = {"latitude_e4": 523460, "longitude_e4": -12340, "altitude_m": 12000, "temperature_c": -40,
          "voltage_mv": 3300, "counter": 7}
SUBSCRIBED = r"^subscribe: subscribed to pskr/filter/v2/\+/FT4/# at 127\.0\.0\.1:\d+$"
DIAL = 14_080_000


HUGE_MESSAGE = 64 * 2**20


def peak_memory(pid: int) -> int:
    """The most memory the process has held so far, in bytes."""
    with open(f"/proc/{pid}/status", encoding="ascii") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    raise AssertionError(f"no VmHWM for process {pid}")


def receptions(database: str) -> list[tuple]:
    with sqlite3.connect(database) as db:
        return list(db.execute("SELECT f.slot, f.text, s.reporter, s.grid, s.frequency_hz, s.snr FROM spots s "
                               "JOIN frames f ON f.id = s.frame_id ORDER BY f.slot, s.reporter"))


class SubscribeTest(unittest.TestCase):
    def setUp(self) -> None:
        self._folder = tempfile.TemporaryDirectory()
        self.database = os.path.join(self._folder.name, "station.db")
        # A record sent two minutes ago: within the default grace, so that
        # no partial one is printed while its frames come in.
        self.slot = int((time.time() - 120) // FT4_SLOT)

    def tearDown(self) -> None:
        self._folder.cleanup()

    def start_of(self, position: int) -> int:
        """The whole second a report gives as its transmission's start."""
        return math.floor((self.slot + position) * FT4_SLOT)

    def test_a_record_among_ordinary_reports_and_junk(self) -> None:
        with SondeHubServer() as sondehub, Mosquitto() as broker, \
                Subscriber(FT4_SCHEMA_ROLES, self.database, broker.port, "--upload-sondehub", "TOLVEK-FT4",
                           "--sondehub-url", sondehub.url) as run:
            run.wait_for(SUBSCRIBED)
            feed = Publisher(broker.port)
            # Ordinary stations calling CQ, on the same band and others.
            for number in range(40):
                feed.publish(report(f"CQ K{number}ABC", "W1AW", "FN31pr", DIAL + 500 + number, -10,
                                    self.start_of(0) + 7, sequence=number, b="20m" if number % 2 else "40m"))
            # The tracker, heard by one receiver whose reports carry the
            # transmission's start and by one whose reports do not.
            for position, frame in enumerate(FRAMES):
                feed.publish(report(frame, "DL1ABC", "JO62qm", DIAL + 1500 + position, -12 + position,
                                    self.start_of(position) + 7, sent=self.start_of(position)))
                feed.publish(report(frame, "k1xyz", "FN42hk", DIAL + 1502 + position, -15,
                                    self.start_of(position) + 8))
            good = report(FRAMES[0], "G4ABC", "IO91wm", DIAL + 1500, -9, self.start_of(0) + 7)
            junk = [
                (b"not json", "not JSON"), (b"[1, 2]", "not a JSON object"), (b"\xff\xfe{", "not JSON"),
                (b"{" * 5000, "too long"),
                (json.dumps(dict(good, f="14081500")).encode(), "bad frequency"),
                (json.dumps(dict(good, f=-5)).encode(), "bad frequency"),
                (json.dumps(dict(good, rp=500)).encode(), "bad snr"),
                (json.dumps(dict(good, rp=True)).encode(), "bad snr"),
                (json.dumps(dict(good, t=99_999_999_999)).encode(), "bad time"),
                (json.dumps(dict(good, t_tx=good["t"] + 30)).encode(), "bad time"),
                (json.dumps(dict(good, sc="4N" + "X" * 40)).encode(), "bad sender call"),
                (json.dumps(dict(good, rc=None)).encode(), "bad receiver call"),
                (json.dumps(dict(good, rl="<b>JO62</b>")).encode(), "bad locator"),
                (json.dumps(dict(good, md="FT8")).encode(), "other mode"),
            ]
            for payload, _ in junk:
                feed.raw(payload, "pskr/filter/v2/20m/FT4/junk/junk/none/none/0/0")
            # Not FT4's topic: the subscription never brings it.
            feed.publish(dict(good, md="FT8"), topic="pskr/filter/v2/20m/FT8/4N0KDCBRJP/G4ABC/none/IO91/0/0")
            feed.close()
            [record] = run.records(1)
            deadline = time.monotonic() + 20
            while not sondehub.requests and time.monotonic() < deadline:
                time.sleep(0.1)
            status, rest, stderr = run.stop()
        self.assertEqual((status, rest), (0, []), stderr)
        self.assertEqual((record["status"], record["frames"], record["fields"], record["receivers"]),
                         ("complete", FRAMES, VALUES, 2))
        # On SondeHub: a packet for each receiver, placed at its locator, with its best report.
        self.assertEqual(sondehub.faults, [])
        self.assertEqual(sorted((packet["uploader_callsign"], packet["uploader_position"], packet["snr"],
                                 packet["frequency"], packet["modulation"], packet["lat"])
                                for packet in sondehub.packets),
                         [("DL1ABC", [52.520833, 13.375, None], -10, (DIAL + 1502) / 1e6, "FT4", 52.346),
                          ("K1XYZ", [42.4375, -71.375, None], -15, (DIAL + 1502) / 1e6, "FT4", 52.346)])
        self.assertEqual([row[:5] for row in receptions(self.database)],
                         [(self.slot + position, frame, reporter, grid, float(DIAL + hertz + position))
                          for position, frame in enumerate(FRAMES)
                          for reporter, grid, hertz in (("DL1ABC", "JO62qm", 1500), ("K1XYZ", "FN42hk", 1502))])
        messages = 40 + 6 + len(junk)
        self.assertIn(f"subscribe: {messages} messages read over 1 connections; 46 reports used, "
                      f"{len(junk)} dropped (", stderr)
        for reason in sorted({reason for _, reason in junk}):
            count = sum(1 for _, why in junk if why == reason)
            self.assertIn(f"{count} {reason}", stderr)
        self.assertIn("subscribe: 6 candidate reports in 3 candidate frames (6 stored receptions); "
                      "records printed: 1 complete, 0 partial, 0 rejected", stderr)

    def test_it_comes_back_when_the_broker_goes_away(self) -> None:
        port = free_port()
        broker = Mosquitto(port)
        self.addCleanup(broker.__exit__)
        with Subscriber(FT4_SCHEMA, self.database, port, "--grace", "0") as run:
            # No broker yet: it tries again, waiting longer each time.
            run.wait_for(r"cannot reach 127\.0\.0\.1:\d+: .*; trying again in 2 s$")
            broker.start()
            run.wait_for(SUBSCRIBED)
            # A record whose last slot is the one under way: without grace it
            # is printed as partial once that slot has passed, with both
            # frames published before.
            self.slot = int(time.time() // FT4_SLOT) - 2
            feed = Publisher(port)
            for position in (0, 1):
                feed.publish(report(FRAMES_COUNTER_8[position], "DL1ABC", "JO62qm", DIAL + 1500, -12,
                                    self.start_of(position) + 7, sent=self.start_of(position)))
            feed.close()
            [partial] = run.records(1)
            broker.stop()
            run.wait_for(r"the connection was lost; trying again in 1 s$")
            broker.start()
            run.wait_for(SUBSCRIBED, count=2)
            feed = Publisher(port)
            feed.publish(report(FRAMES_COUNTER_8[2], "DL1ABC", "JO62qm", DIAL + 1500, -12, self.start_of(2) + 7,
                                sent=self.start_of(2)))
            feed.close()
            [complete] = run.records(1)
            status, rest, stderr = run.stop()
            broker.stop()
        self.assertEqual((status, rest), (0, []), stderr)
        self.assertEqual((partial["status"], partial["frames"]), ("partial", FRAMES_COUNTER_8[:2] + [None]))
        self.assertEqual((complete["status"], complete["frames"]), ("complete", FRAMES_COUNTER_8))
        self.assertIn("over 2 connections", stderr)
        self.assertIn("records printed: 1 complete, 1 partial, 0 rejected", stderr)

    def test_a_message_far_too_long_never_reaches_its_memory(self) -> None:
        with Mosquitto() as broker, Subscriber(FT4_SCHEMA, self.database, broker.port) as run:
            run.wait_for(SUBSCRIBED)
            idle = peak_memory(run.process.pid)
            feed = Publisher(broker.port)
            for _ in range(3):
                feed.raw(b"{" * HUGE_MESSAGE, "pskr/filter/v2/20m/FT4/huge/huge/none/none/0/0", timeout=60)
            # Reports after them still come, and make their record.
            for position, frame in enumerate(FRAMES):
                feed.publish(report(frame, "DL1ABC", "JO62qm", DIAL + 1500 + position, -12,
                                    self.start_of(position) + 7, sent=self.start_of(position)))
            feed.close()
            [record] = run.records(1)
            peak = peak_memory(run.process.pid)
            status, rest, stderr = run.stop()
        self.assertEqual((status, rest, record["status"]), (0, [], "complete"), stderr)
        # Read whole, one message alone would take 64 MB.
        self.assertLess(peak - idle, HUGE_MESSAGE // 4, stderr)
        self.assertIn("subscribe: 3 messages read over 1 connections; 3 reports used, 0 dropped", stderr)

    def test_bad_input(self) -> None:
        cases = [
            ("a WSPR schema", ["--schema", WSPR_SCHEMA, "--mqtt", "127.0.0.1:1883"], "FT4"),
            ("no port", ["--schema", FT4_SCHEMA, "--mqtt", "127.0.0.1"], "HOST:PORT"),
            ("port 0", ["--schema", FT4_SCHEMA, "--mqtt", "127.0.0.1:0"], "HOST:PORT"),
            ("a host with a slash", ["--schema", FT4_SCHEMA, "--mqtt", "a/b:1883"], "HOST:PORT"),
            # Names no lookup can take: refused at once, not tried again for ever.
            ("an empty label", ["--schema", FT4_SCHEMA, "--mqtt", "a..b:1883"], "no host name"),
            ("a label of 64 characters", ["--schema", FT4_SCHEMA, "--mqtt", "x" * 64 + ".org:1883"],
             "no host name"),
            ("a label starting with a hyphen", ["--schema", FT4_SCHEMA, "--mqtt", "broker.-a.org:1883"],
             "no host name"),
            ("a name of 254 characters", ["--schema", FT4_SCHEMA, "--mqtt", "a." * 126 + "bc:1883"],
             "no host name"),
            ("an address out of range", ["--schema", FT4_SCHEMA, "--mqtt", "256.1.1.1:1883"], "no host name"),
            ("a port above 65535", ["--schema", FT4_SCHEMA, "--mqtt", "127.0.0.1:65536"], "HOST:PORT"),
            ("a band that is none", ["--schema", FT4_SCHEMA, "--band", "20m/#"], "band"),
            ("a grace below 0", ["--schema", FT4_SCHEMA, "--grace", "-1"], "seconds"),
            ("uploads without a position", ["--schema", FT4_SCHEMA, "--upload-sondehub", "TOLVEK-1"],
             "SondeHub needs a position"),
        ]
        for name, options, words in cases:
            with self.subTest(name):
                done = subprocess.run([sys.executable, "-m", "tolvek_ground", "subscribe", "--db", self.database,
                                       *options], capture_output=True, text=True, timeout=60)
                self.assertEqual((done.returncode, done.stdout), (2, ""), done.stderr)
                self.assertIn(words, done.stderr)
                self.assertNotIn("Traceback", done.stderr)
        self.assertFalse(os.path.exists(self.database))

    def test_broker_names_and_addresses_taken(self) -> None:
        from tolvek_ground.cli.subscribe_command import broker
        for text, expected in [("mqtt.pskreporter.info:1883", ("mqtt.pskreporter.info", 1883)),
                               ("localhost:1", ("localhost", 1)), ("[::1]:1883", ("::1", 1883)),
                               ("10.0.0.1:65535", ("10.0.0.1", 65535)),
                               ("my-broker.lan.:1883", ("my-broker.lan.", 1883)),
                               ("x" * 63 + ".org:1883", ("x" * 63 + ".org", 1883)),
                               ("1e100.net:1883", ("1e100.net", 1883))]:
            with self.subTest(text):
                self.assertEqual(broker(text), expected)


if __name__ == "__main__":
    unittest.main()

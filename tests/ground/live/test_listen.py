# SPDX-License-Identifier: MIT
"""The listener as a subprocess: datagrams as WSJT-X writes them, sent over
loopback among other stations' traffic and junk; what it prints, what it
stores, and how it ends."""

from __future__ import annotations

import datetime
import json
import os
import random
import shutil
import signal
import socket
import sqlite3
import tempfile
import time
import unittest

import wsjtx_datagrams as w
from listener import Listener, program

FIXTURES = w.fixtures()
FT4_SLOT = 7.5
# The fixtures' decodes are of 12:00 ... 12:11; the listener's clock reads
# 12:30 of today for them, so that they are dated today, and past.
TODAY = int(time.time() // 86_400) * 86_400
QT_CLOCK = TODAY + 12.5 * 3600


def stored_frames(database: str) -> list[str]:
    with sqlite3.connect(database) as db:
        return [text for (text,) in db.execute("SELECT text FROM frames ORDER BY slot, text")]


def stored_receptions(database: str) -> list[tuple[str, float, int]]:
    with sqlite3.connect(database) as db:
        return list(db.execute(
            "SELECT f.text, s.frequency_hz, s.snr FROM spots s JOIN frames f ON f.id = s.frame_id "
            "ORDER BY f.slot"))


def stored_records(database: str, *options: str) -> list[dict]:
    done = program("records", "--db", database, *options)
    assert done.returncode == 0, done.stderr
    return [json.loads(line) for line in done.stdout.splitlines()]


def ms_of_day(moment: float) -> int:
    return int(moment % 86_400 * 1000)


class ListenTest(unittest.TestCase):
    def setUp(self) -> None:
        self.folder = tempfile.mkdtemp(prefix="tolvek-listen-")
        self.database = os.path.join(self.folder, "station.db")

    def tearDown(self) -> None:
        shutil.rmtree(self.folder)

    def assert_today_at(self, start: str, time_of_day: str) -> None:
        today = datetime.datetime.fromtimestamp(TODAY, datetime.timezone.utc).strftime("%Y-%m-%d")
        self.assertEqual(start, f"{today}T{time_of_day}Z")

    def test_an_ft4_record_among_other_traffic_and_junk(self) -> None:
        junk = [
            b"",
            random.Random(7).randbytes(300),
            FIXTURES["ft4_frame2"][:-7],                       # cut inside the message: a length past the end
            b"\x00" * 4 + FIXTURES["ft4_frame0"][4:],
            FIXTURES["ft4_frame0"][:30],                       # cut inside the SNR
        ]
        # A huge datagram, but a message all the same: no frame in it.
        huge = w.decode("WSJT-X", w.hms(12, 0, 0), -12, 0.2, 1500, "+", "CQ 4N" + "A" * 60_000)
        with Listener(w.FT4_SCHEMA, self.database, clock=QT_CLOCK) as listener:
            listener.send([FIXTURES[name] for name in ("heartbeat", "status", "ft4_other", "ft4_frame0")])
            listener.send(junk[:3])
            listener.send([FIXTURES[name] for name in (
                "ft8_decode", "ft4_low_confidence", "ft4_frame1", "ft4_off_air", "ft4_schema2", "newer_schema",
                "ft4_frame2", "clear")])
            listener.send(junk[3:] + [huge])
            [record] = listener.records(1)
            status, rest, stderr = listener.stop()
        self.assertEqual(status, 0, stderr)
        self.assertEqual(rest, [])
        self.assertEqual(record["status"], "complete")
        self.assertEqual(record["frames"], w.FT4_FRAMES)
        self.assertEqual(record["fields"], w.VALUES)
        self.assertTrue(record["verified"])
        self.assert_today_at(record["start"], "12:00:00")
        # The same record is stored; the decodes refused (low confidence, off
        # air, FT8) brought no frame of the other record in.
        self.assertEqual(stored_records(self.database), [record])
        self.assertEqual(stored_frames(self.database), w.FT4_FRAMES)
        self.assertEqual([(text, frequency) for text, frequency, _ in stored_receptions(self.database)],
                         [("CQ 4N0KDCBRJP", 14_081_500.0), ("CQ 4N1DCWPBIW", 14_081_501.0),
                          ("CQ 4N2AAAAAPU", 14_081_500.0)])
        self.assertIn("listen: 18 datagrams read (1 status, 9 decode, 0 wspr decode, 1 clear); "
                      "5 skipped (1 heartbeat, 1 low confidence, 1 newer schema, "
                      "1 off air (a played back recording), 1 other mode); 5 dropped (", stderr)
        for reason in ("1 too short", "1 truncated field", "2 no magic number", "1 length past the end"):
            self.assertIn(reason, stderr)
        self.assertIn("listen: 6 decodes used, 3 candidate spots in 3 candidate frames; "
                      "records printed: 1 complete, 0 partial, 0 rejected", stderr)

    def test_wspr_and_jt9_records_from_their_own_messages(self) -> None:
        cases = [
            (w.WSPR_SCHEMA, ["wspr_frame2", "wspr_frame0", "wspr_frame1"], w.WSPR_FRAMES, w.WSPR_VALUES, "12:04:00",
             [14_097_061.0, 14_097_062.0, 14_097_061.0]),
            # The old Status layout (before WSJT-X 1.6 added fields) and Decodes without the later flags.
            (w.JT9_SCHEMA, ["status_jt9_old", "jt9_frame0", "jt9_frame1"], w.JT9_FRAMES, w.VALUES, "12:10:00",
             [14_079_200.0, 14_079_201.0]),
        ]
        for schema, names, frames, values, start, frequencies in cases:
            with self.subTest(os.path.basename(schema)):
                database = os.path.join(self.folder, os.path.basename(schema) + ".db")
                # The frames' slots are long past on this clock: the grace keeps the
                # listener from printing a partial record of the first datagram
                # before the next two are read.
                with Listener(schema, database, "--grace", "3600", clock=QT_CLOCK) as listener:
                    listener.send([FIXTURES[name] for name in names])
                    [record] = listener.records(1)
                    status, rest, stderr = listener.stop(signal.SIGTERM)
                self.assertEqual((status, rest), (0, []), stderr)
                self.assertEqual((record["status"], record["frames"], record["fields"]),
                                 ("complete", frames, values))
                self.assert_today_at(record["start"], start)
                self.assertEqual([frequency for _, frequency, _ in stored_receptions(database)], frequencies)

    def test_decodes_before_their_senders_first_status_wait_for_it(self) -> None:
        now = time.time()
        slot = int((now - 600) // FT4_SLOT)
        times = [ms_of_day(slot * FT4_SLOT + i * FT4_SLOT) for i in range(3)]
        with Listener(w.FT4_SCHEMA, self.database) as listener:
            listener.send([w.decode("A", times[i], -10, 0.1, 1000, "+", w.FT4_FRAMES[i]) for i in range(3)])
            # Another sender's decode, whose sender never sends a Status.
            listener.send([w.decode("B", times[0], -10, 0.1, 2000, "+", w.FT4_FRAMES_COUNTER_8[1])])
            listener.send([w.status("A", 7_047_500, "FT4")])
            [record] = listener.records(1)
            status, rest, stderr = listener.stop()
        self.assertEqual((status, rest), (0, []), stderr)
        self.assertEqual((record["status"], record["frames"]), ("complete", w.FT4_FRAMES))
        self.assertEqual({frequency for _, frequency, _ in stored_receptions(self.database)}, {7_048_500.0})
        self.assertIn("1 no Status from its sender", stderr)

    def test_a_partial_record_is_printed_once_its_last_slot_has_passed(self) -> None:
        now = time.time()
        past = int((now - 600) // FT4_SLOT)         # a record ten minutes old: its slots have passed
        current = int(now // FT4_SLOT)              # one whose slots are still to come
        with Listener(w.FT4_SCHEMA, self.database) as listener:
            listener.send([w.status("WSJT-X", 14_080_000, "FT4")])
            listener.send([w.decode("WSJT-X", ms_of_day((past + i) * FT4_SLOT), -10, 0.1, 1500, "+",
                                    w.FT4_FRAMES[i]) for i in (0, 1)])
            listener.send([w.decode("WSJT-X", ms_of_day(current * FT4_SLOT), -10, 0.1, 1500, "+",
                                    w.FT4_FRAMES[0])])
            [partial] = listener.records(1)
            # The frame that completes it, late: the complete record follows.
            listener.send([w.decode("WSJT-X", ms_of_day((past + 2) * FT4_SLOT), -10, 0.1, 1500, "+",
                                    w.FT4_FRAMES[2])])
            [complete] = listener.records(1)
            status, rest, stderr = listener.stop()
        self.assertEqual((status, rest), (0, []), stderr)
        self.assertEqual((partial["status"], partial["frames"], partial["missing"]),
                         ("partial", w.FT4_FRAMES[:2] + [None], [2]))
        self.assertEqual((complete["status"], complete["frames"]), ("complete", w.FT4_FRAMES))
        self.assertEqual(partial["start"], complete["start"])
        # The record still in its slots was not printed, but is stored.
        stored = stored_records(self.database)
        self.assertEqual([r["status"] for r in stored], ["complete", "partial"])
        self.assertEqual(stored[1]["frames"], [w.FT4_FRAMES[0], None, None])
        self.assertIn("records printed: 1 complete, 1 partial, 0 rejected", stderr)

    @unittest.skipUnless(os.path.exists("/dev/full"), "needs /dev/full")
    def test_a_failed_write_ends_the_listener_with_status_2(self) -> None:
        with open("/dev/full", "w", encoding="ascii") as full:
            with Listener(w.FT4_SCHEMA, self.database, stdout=full, clock=QT_CLOCK) as listener:
                listener.send([FIXTURES[name] for name in ("status", "ft4_frame0", "ft4_frame1", "ft4_frame2")])
                listener.process.wait(timeout=30)
                status, _, stderr = listener.stop()
        self.assertEqual(status, 2, stderr)
        self.assertIn("cannot write standard output", stderr)
        # The record is stored all the same.
        self.assertEqual([r["status"] for r in stored_records(self.database)], ["complete"])

    def test_ipv6_and_a_multicast_group(self) -> None:
        group = "239.255.42.99"
        cases = [("[::1]:0", [], None), (f"{group}:0", ["--interface", "127.0.0.1"], group)]
        for address, options, send_to in cases:
            with self.subTest(address):
                try:
                    with socket.socket(socket.AF_INET6 if send_to is None else socket.AF_INET,
                                       socket.SOCK_DGRAM) as probe:
                        if send_to is None:
                            probe.bind(("::1", 0))
                        else:
                            probe.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                                             socket.inet_aton(group) + socket.inet_aton("127.0.0.1"))
                except OSError as error:
                    self.skipTest(f"not on this machine's loopback: {error}")
                database = os.path.join(self.folder, f"{len(options)}.db")
                with Listener(w.FT4_SCHEMA, database, *options, address=address, clock=QT_CLOCK) as listener:
                    if send_to is not None:
                        listener._sender.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF,
                                                    socket.inet_aton("127.0.0.1"))
                        listener._sender.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 1)
                    listener.send([FIXTURES[name] for name in ("status", "ft4_frame0", "ft4_frame1", "ft4_frame2")],
                                  host=send_to)
                    [record] = listener.records(1)
                    status, _, stderr = listener.stop()
                self.assertEqual((status, record["frames"]), (0, w.FT4_FRAMES), stderr)


class BadOptionsTest(unittest.TestCase):
    def test_bad_options_are_bad_input(self) -> None:
        folder = tempfile.mkdtemp(prefix="tolvek-listen-")
        self.addCleanup(shutil.rmtree, folder)
        database = os.path.join(folder, "station.db")
        busy = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        busy.bind(("127.0.0.1", 0))
        self.addCleanup(busy.close)
        not_json = os.path.join(folder, "schema.json")
        with open(not_json, "w", encoding="ascii") as out:
            out.write("{")
        cases = [
            (["--udp", "127.0.0.1"], "is not HOST:PORT"),
            (["--udp", "127.0.0.1:65536"], "is not HOST:PORT"),
            (["--udp", "127.0.0.1:-1"], "is not HOST:PORT"),
            (["--udp", "no-such-host.invalid:2237"], "no such host"),
            (["--udp", f"127.0.0.1:{busy.getsockname()[1]}"], "cannot listen"),
            (["--udp", "127.0.0.1:0", "--interface", "127.0.0.1"], "is for a multicast group"),
            (["--udp", "127.0.0.1:0", "--grace", "nan"], "is not a number of seconds"),
            (["--udp", "127.0.0.1:0", "--schema", not_json], "schema.json"),
        ]
        for options, message in cases:
            with self.subTest(options):
                schema = [] if "--schema" in options else ["--schema", w.FT4_SCHEMA]
                done = program("listen", *schema, "--db", database, *options)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertEqual(done.stdout, b"")
                self.assertIn(message, done.stderr.decode())


if __name__ == "__main__":
    unittest.main()

# SPDX-License-Identifier: MIT
"""``follow`` as the archive's guest, against a loopback server that logs
each request on the follower's clock: it asks after the flight's slots,
never twice within two minutes, waits as long as a Retry-After asks, names
itself and its version, and each request reaches back from the last
answer's end by the lookback."""

from __future__ import annotations

import json
import os
import re
import subprocess
import signal
import socket
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from follow_feed import TRACKER, FollowerProcess, clock_option, flight_schemas  # noqa: E402
from local_http import COLUMNS, LocalHttp, response, target  # noqa: E402
from tolvek_ground import __version__  # noqa: E402
from tolvek_ground.archive.follow import Clock  # noqa: E402
from tolvek_ground.archive.http import retry_after  # noqa: E402
from tolvek_ground.records import Schema  # noqa: E402
from tolvek_ground.records.schedule import Schedule  # noqa: E402

SCALE = 240.0
START = 1_798_000_200
_SPAN = re.compile(r"time >= toDateTime\((\d+)\) AND time <= toDateTime\((\d+)\)")


class PoliteTest(unittest.TestCase):
    def test_it_asks_after_the_slots_at_most_every_two_minutes_and_as_the_server_asks(self) -> None:
        clock = Clock(START + 30.0, time.time(), SCALE)
        asked: list[tuple[float, bytes]] = []
        replies = [(503, ["Retry-After: 600"]), (429, []), (200, [])]

        def reply(server: LocalHttp, connection: socket.socket, head: bytes) -> None:
            asked.append((clock.now(), head))
            status, headers = replies[min(len(asked), len(replies)) - 1]
            body = COLUMNS if status == 200 else b"Too many\n"
            connection.sendall(response(status, headers, len(body)) + body)

        with LocalHttp(reply) as server, tempfile.TemporaryDirectory() as folder:
            run = FollowerProcess(["--db", os.path.join(folder, "station.db"), "--schema", TRACKER,
                                   "--url", server.url, "--lookback", "20", *clock_option(clock)], folder, "polite")
            # Two refused, the first answer and three after it; the bound, for a follower that stops asking.
            while len(asked) < 6 and clock.now() < START + 3000 and run.process.poll() is None:
                time.sleep(0.05)
            self.assertEqual(run.end(signal.SIGTERM), 0, run.errors())
            user_agent = server.header("User-Agent")
            errors = run.errors()
        times = [moment for moment, _ in asked]
        self.assertGreaterEqual(len(times), 6, errors)
        gaps = [later - earlier for earlier, later in zip(times, times[1:])]
        slack = 6.0                                  # the two clocks, read 25 ms apart
        self.assertGreaterEqual(gaps[0], 600 - slack, "Retry-After kept")
        self.assertGreaterEqual(min(gaps), 120 - slack, "never twice within two minutes")
        self.assertIn("asking again in 600 s (as the server asked)", errors)
        self.assertEqual(user_agent, f"tolvek-ground/{__version__} (follow)")
        schedule = Schedule.of(Schema.load(TRACKER))
        for moment in times[3:]:
            # After the failures, each request 70 s and a few after a slot of the flight ends.
            slot, after_end = divmod(moment - 70.0, 120.0)
            self.assertIsNotNone(schedule.frame_in(int(slot) - 1), moment)
            # Up to the jitter late, more where two minutes after the request before come later.
            self.assertLessEqual(after_end, 20.0 + slack, moment)
        spans = [tuple(map(int, _SPAN.search(target(head)[1]["query"][0]).groups())) for _, head in asked]
        for (since, until), answered in zip(spans[3:], spans[2:]):
            self.assertEqual(since, answered[1] + 1 - 20 * 60, "from the last answer's end, less the lookback")
        self.assertIn("waiting for", errors)

    def test_a_retry_after_is_read_in_either_form_and_bounded(self) -> None:
        now = 1_798_000_000.0
        cases = (("120", 120.0), (" 7 ", 7.0), ("", None), (None, None), ("soon", None), ("-5", None),
                 ("Wed, 23 Dec 2026 04:27:10 GMT", 30.0), ("Wed, 23 Dec 2026 04:00:00 GMT", 0.0),
                 ("Wed, 23 Dec 2026 04:27:10", None), ("99999999999", 86_400.0))
        for text, seconds in cases:
            with self.subTest(text):
                self.assertEqual(retry_after(text, now), seconds)


class RefusalTest(unittest.TestCase):
    def test_bad_input_is_refused_before_any_request(self) -> None:
        with LocalHttp() as server, tempfile.TemporaryDirectory() as folder:
            with open(TRACKER, encoding="utf-8") as source:
                definition = json.load(source)
            ft4 = os.path.join(folder, "ft4.json")
            with open(ft4, "w", encoding="utf-8") as out:
                json.dump(dict(definition, name="ft4_tracker", format="ft4"), out)
            db = ["--db", os.path.join(folder, "station.db"), "--url", server.url]
            cases = (
                ([], "holds no WSPR flight"),
                (["--schema", ft4], "WSPR spots only"),
                (["--schema", TRACKER, "--schema", TRACKER], "named twice"),
                (["--schema", TRACKER, "--schema", flight_schemas(folder)[1], "--upload-sondehub", "VK3ABC-11"],
                 "follow one flight"),
                (["--schema", TRACKER, "--lookback", "1441"], "--lookback"),
                (["--schema", TRACKER, "--lookback", "0"], "--lookback"),
                (["--schema", TRACKER, "--url", "ftp://example.org/"], "http"),
            )
            for extra, message in cases:
                with self.subTest(extra):
                    done = subprocess.run([sys.executable, "-m", "tolvek_ground", "follow", *db, *extra],
                                          capture_output=True, timeout=60)
                    self.assertEqual(done.returncode, 2, done.stderr)
                    self.assertIn(message.encode(), done.stderr)
                    self.assertEqual(done.stdout, b"")
                    self.assertNotIn(b"Traceback", done.stderr)
            self.assertEqual(server.requests, [])


if __name__ == "__main__":
    unittest.main()

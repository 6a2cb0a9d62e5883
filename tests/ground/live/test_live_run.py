# SPDX-License-Identifier: MIT
"""A live run owns nothing of the process: two runs in threads of one
process, each with a store and a stop of its own, each ended by its own
stop alone, the process's signal handlers left as they were."""

from __future__ import annotations

import os
import shutil
import signal
import tempfile
import threading
import unittest

from tolvek_ground.live import Listener, LiveRun, Stop
from tolvek_ground.records import Schema
from tolvek_ground.station import Pipeline, Store

import wsjtx_datagrams as w

NOW = 20_000 * 86_400 + 13 * 3600.0      # an hour after the fixtures' slots


class Source(threading.Thread):
    """A listener's run in a thread of its own, fed the fixtures' record,
    then reading nothing until it is stopped."""

    def __init__(self, database: str) -> None:
        super().__init__()
        self.database = database
        self.stop = Stop()
        self.shown: list = []
        self.taken = threading.Event()
        self.failed = None
        self.ended = False

    def run(self) -> None:
        fixtures = w.fixtures()
        with Store(self.database) as store:
            pipeline = Pipeline(store, Schema.load(w.FT4_SCHEMA))
            run = LiveRun(self.shown.append, self.stop, clock=lambda: NOW)
            listener = Listener(pipeline, pipeline.feed("udp://test", "wsjtx-udp"), 7.5, run.show)

            def read(stop: Stop, tick) -> None:
                for name in ("status", "ft4_frame0", "ft4_frame1", "ft4_frame2"):
                    listener.take(fixtures[name], NOW)
                tick()
                self.taken.set()
                while not stop.wait(0.05):
                    tick()

            self.failed = run.run(listener, read)
            self.ended = True


class LiveRunTest(unittest.TestCase):
    def test_two_runs_in_one_process_each_ended_by_its_own_stop(self) -> None:
        folder = tempfile.mkdtemp(prefix="tolvek-live-run-")
        self.addCleanup(shutil.rmtree, folder)
        handlers = {number: signal.getsignal(number) for number in (signal.SIGINT, signal.SIGTERM)}
        first, second = Source(os.path.join(folder, "1.db")), Source(os.path.join(folder, "2.db"))
        for source in (first, second):
            source.start()
            self.assertTrue(source.taken.wait(30))
        first.stop.set()
        first.join(30)
        self.assertEqual((first.ended, second.ended, second.is_alive()), (True, False, True))
        second.stop.set()
        second.join(30)
        self.assertEqual((second.ended, first.failed, second.failed), (True, None, None))
        for source in (first, second):
            self.assertEqual([(row.status, list(row.frames)) for row in source.shown], [("complete", w.FT4_FRAMES)])
        self.assertEqual({number: signal.getsignal(number) for number in handlers}, handlers)


if __name__ == "__main__":
    unittest.main()

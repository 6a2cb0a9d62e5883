# SPDX-License-Identifier: MIT
"""The worker processes that make records: what they make is what this
process makes of the same frames, and a worker that dies is a failure the
writer reports, not a hang."""

from __future__ import annotations

import os
import signal
import tempfile
import threading
import unittest

import station_fixture as fixture
from tolvek_ground import station
from tolvek_ground.assemble import DEFAULT_TOLERANCES
from tolvek_ground.station import Pipeline, Store
from tolvek_ground.station.assembly_pool import AssemblyPool
from tolvek_ground.station.windows import records_of_window, window_slots


class AssemblyPoolTest(unittest.TestCase):
    def setUp(self) -> None:
        self._folder = tempfile.TemporaryDirectory()
        folder = self._folder.name
        lines = []
        for record in range(6):
            lines += fixture.ordinary_lines(5, fixture.FIRST_SLOT + record * fixture.SCHEMA.start_every)
            lines += fixture.record_lines(record, present=None if record % 2 else (0, 2))
        source = fixture.write(os.path.join(folder, "spots.csv"), lines)
        self.database = os.path.join(folder, "station.db")
        with station.Sources([source]) as sources, Store(self.database) as store:
            station.ingest(Pipeline(store, fixture.SCHEMA), sources.items)
        self.slots = window_slots(fixture.SCHEMA)
        self.windows = range(fixture.FIRST_SLOT // self.slots - 2, (fixture.FIRST_SLOT + 40) // self.slots + 2)

    def tearDown(self) -> None:
        self._folder.cleanup()

    def test_workers_make_what_this_process_makes(self) -> None:
        with Store(self.database, read_only=True) as store:
            here = {window: records_of_window(store, fixture.SCHEMA, window, self.slots, DEFAULT_TOLERANCES)
                    for window in self.windows}
        with AssemblyPool(self.database, fixture.SCHEMA, DEFAULT_TOLERANCES, 3) as pool:
            made = {window: future.result(timeout=60)
                    for window, future in [(window, pool.make(window)) for window in self.windows]}
        self.assertEqual(made, here)
        self.assertEqual(sum(len(rows) for rows in made.values()), 6)

    def test_a_worker_that_dies_is_an_error_of_the_run(self) -> None:
        with AssemblyPool(self.database, fixture.SCHEMA, DEFAULT_TOLERANCES, 1) as pool:
            (worker,) = pool._workers
            os.kill(worker.pid, signal.SIGKILL)
            worker.wait()
            with self.assertRaises(OSError) as raised:
                pool.make(self.windows[0]).result(timeout=60)
            self.assertEqual(raised.exception.filename, os.path.abspath(self.database))

    def test_a_pool_closed_with_windows_waiting_ends_quietly(self) -> None:
        # As when Ctrl-C ends a run: what waits is not made, and no thread
        # fails writing to a worker whose streams are closed.
        failures: list[threading.ExceptHookArgs] = []
        hook, threading.excepthook = threading.excepthook, failures.append
        try:
            with AssemblyPool(self.database, fixture.SCHEMA, DEFAULT_TOLERANCES, 2) as pool:
                futures = [pool.make(window) for window in list(self.windows) * 20]
                threads = list(pool._threads)
            for thread in threads:
                thread.join(timeout=60)
        finally:
            threading.excepthook = hook
        self.assertEqual([failure.exc_value for failure in failures], [])
        self.assertTrue(all(future.done() for future in futures))
        self.assertTrue(any(future.cancelled() for future in futures))


if __name__ == "__main__":
    unittest.main()

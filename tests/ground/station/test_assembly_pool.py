# SPDX-License-Identifier: MIT
"""The worker processes that make records: what they make is what this
process makes of the same frames, and a worker that dies is a failure the
writer reports, not a hang."""

from __future__ import annotations

import contextlib
import io
import os
import pickle
import signal
import subprocess
import sys
import tempfile
import threading
import unittest
from unittest import mock

import station_fixture as fixture
from tolvek_ground import cli, station
from tolvek_ground.assemble import DEFAULT_TOLERANCES
from tolvek_ground.station import Pipeline, Store
from tolvek_ground.station import assembly_pool
from tolvek_ground.station.assembly_pool import AssemblyPool
from tolvek_ground.records import Schema
from tolvek_ground.station.windows import labelled, records_of_window, window_slots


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
        # A second flight alike but for its key: one window made for both at once.
        schemas = [fixture.SCHEMA, Schema.from_dict({**fixture.SCHEMA.definition, "flight": "VK3ABC-12"})]
        with Store(self.database, read_only=True) as store:
            here = {window: [records_of_window(store, schema, window, self.slots, DEFAULT_TOLERANCES)
                             for schema in schemas] for window in self.windows}
        with AssemblyPool(self.database, schemas, DEFAULT_TOLERANCES, 3) as pool:
            made = {window: [labelled(rows, schema.flight_name) for schema, rows in zip(schemas, future.result(60))]
                    for window, future in [(window, pool.make(window, [0, 1])) for window in self.windows]}
        self.assertEqual(made, here)
        self.assertEqual(sum(len(rows[0]) for rows in made.values()), 6)
        self.assertEqual({row.status for rows in made.values() for row in rows[1]}, {"partial", "rejected"})

    def test_a_worker_that_dies_is_an_error_of_the_run(self) -> None:
        with AssemblyPool(self.database, fixture.SCHEMA, DEFAULT_TOLERANCES, 1) as pool:
            (worker,) = pool._workers
            os.kill(worker.pid, signal.SIGKILL)
            worker.wait()
            with self.assertRaises(OSError) as raised:
                pool.make(self.windows[0]).result(timeout=60)
            self.assertEqual(raised.exception.filename, os.path.abspath(self.database))

    def test_a_worker_that_dies_ends_the_ingest_with_trouble_said(self) -> None:
        # A broken pipe to a worker is not standard output's reader gone (141, nothing said).
        started = AssemblyPool.__init__

        def start_then_kill(pool: AssemblyPool, *args: object) -> None:
            started(pool, *args)
            for worker in pool._workers:
                os.kill(worker.pid, signal.SIGKILL)
                worker.wait()

        source = fixture.write(os.path.join(self._folder.name, "more.csv"),
                               fixture.record_lines(7) + fixture.record_lines(9))
        errors = io.StringIO()
        with mock.patch.object(assembly_pool.AssemblyPool, "__init__", start_then_kill), \
                contextlib.redirect_stderr(errors):
            status = cli.main(["ingest", "--schema", fixture.SCHEMA_PATH, "--db", self.database,
                               "--jobs", "2", source])
        self.assertEqual(status, 2)
        self.assertIn("a process that makes records ended early", errors.getvalue())
        self.assertIn(os.path.abspath(self.database), errors.getvalue())

    def test_workers_end_quietly_with_their_writer(self) -> None:
        # Ctrl-C reaches the whole process group; a writer killed leaves replies nobody reads.
        cases = {"interrupted, then its input closed": True, "its replies unread": False}
        for case, interrupted in cases.items():
            with self.subTest(case):
                worker = subprocess.Popen([sys.executable, "-m", "tolvek_ground.station.assembly_worker"],
                                          stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                assert worker.stdin is not None and worker.stdout is not None
                pickle.dump((os.path.abspath(self.database), [fixture.SCHEMA.definition], DEFAULT_TOLERANCES),
                            worker.stdin)
                pickle.dump((0, self.windows[0]), worker.stdin)
                worker.stdin.flush()
                pickle.load(worker.stdout)
                if interrupted:
                    os.kill(worker.pid, signal.SIGINT)
                else:
                    worker.stdout.close()
                    for window in self.windows:
                        pickle.dump((0, window), worker.stdin)
                    worker.stdin.flush()
                worker.stdin.close()
                assert worker.stderr is not None
                errors = worker.stderr.read().decode(errors="replace")
                worker.wait(timeout=60)
                worker.stderr.close()
                if not worker.stdout.closed:
                    worker.stdout.close()
                self.assertEqual(errors, "")
                self.assertIn(worker.returncode, (0, 1))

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

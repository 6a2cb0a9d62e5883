# SPDX-License-Identifier: MIT
"""Worker processes that make the records of windows, for the one writer.

Each worker opens the station database for reading (WAL: it reads what was
committed while the writer goes on) and makes the records of the windows it
is given from the frames stored, as the serial assembly would; the pooled
assembly writes them. Workers are programs of their own (``assembly_worker``
run by the same interpreter), started afresh: no process carries the writer's open
database across a fork, and none runs the caller's main module again. They
talk over their standard streams, a pickled message each way per window,
and end when their input does, so they also end with a writer that was
killed.
"""

from __future__ import annotations

import concurrent.futures
import errno
import os
import pickle
import queue
import subprocess
import sys
import threading
from typing import Sequence, Union
from ..assemble import Tolerances
from ..records import Schema

_WORKER = __name__.rpartition(".")[0] + ".assembly_worker"


class WorkerEnded(OSError):
    """A worker ended before it answered; ``filename`` is the database it read.

    Not a BrokenPipeError, though a broken pipe is how it shows: that is the
    reader of standard output having gone, which ends a command quietly."""

    def __init__(self, path: str) -> None:
        super().__init__(errno.EPIPE, "a process that makes records ended early", path)


class AssemblyPool:
    """``processes`` workers making windows of the flights of ``schemas``
    (one or more) from the database at ``path``."""

    def __init__(self, path: str, schemas: Union[Schema, Sequence[Schema]], tolerances: Tolerances,
                 processes: int) -> None:
        """OSError if a worker cannot be started."""
        self.processes = processes
        self._path = os.path.abspath(path)
        # One queue a worker: a window goes to the same worker for every
        # flight, which makes it once for flights alike (``windows``).
        self._queues: list[queue.Queue] = []
        self._workers: list[subprocess.Popen] = []
        self._closing = False
        self._serving: list[bool] = []      # by worker: whether its queue is still served
        self._lock = threading.Lock()
        self._threads: list[threading.Thread] = []
        environment = dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, sys.path)))
        schemas = [schemas] if isinstance(schemas, Schema) else list(schemas)
        start = pickle.dumps((os.path.abspath(path), [schema.definition for schema in schemas], tolerances))
        try:
            for _ in range(processes):
                worker = subprocess.Popen([sys.executable, "-m", _WORKER], stdin=subprocess.PIPE,
                                          stdout=subprocess.PIPE, env=environment)
                self._workers.append(worker)
                assert worker.stdin is not None
                worker.stdin.write(start)
                worker.stdin.flush()
                tasks: queue.Queue = queue.Queue()
                self._queues.append(tasks)
                thread = threading.Thread(target=self._run, args=(worker, tasks), daemon=True)
                self._serving.append(True)
                thread.start()
                self._threads.append(thread)
        except BaseException:
            self.close()
            raise

    def _run(self, worker: subprocess.Popen, tasks: queue.Queue) -> None:
        """Hands this worker windows one at a time, for as long as it lives."""
        try:
            self._serve(worker, tasks)
        finally:
            # Windows handed to this worker after it ended go to another.
            with self._lock:
                self._serving[self._queues.index(tasks)] = False
                left = _waiting(tasks)
            for flights, window, future in left:
                self._put(flights, window, future)

    def _serve(self, worker: subprocess.Popen, tasks: queue.Queue) -> None:
        while True:
            task = tasks.get()
            if task is None:
                return
            flights, window, future = task
            try:
                assert worker.stdin is not None and worker.stdout is not None
                pickle.dump((flights, window), worker.stdin)
                worker.stdin.flush()
                answer = pickle.load(worker.stdout)
            except (OSError, EOFError, ValueError, pickle.UnpicklingError):
                # ValueError: the pool was closed meanwhile (its streams are).
                future.set_exception(self._ended())
                return
            if isinstance(answer, BaseException):
                future.set_exception(answer)
            else:
                future.set_result(answer)

    def _ended(self) -> WorkerEnded:
        return WorkerEnded(self._path)

    def make(self, window: int, flights: Sequence[int] = (0,)) -> concurrent.futures.Future:
        """The records of the window of each of the ``flights`` (places
        among the schemas; one format, one window size), to come: a list
        of each one's."""
        future: concurrent.futures.Future = concurrent.futures.Future()
        self._put(tuple(flights), window, future)
        return future

    def _put(self, flights: tuple[int, ...], window: int, future: concurrent.futures.Future) -> None:
        with self._lock:
            if self._closing:
                future.cancel()
                return
            alive = [tasks for tasks, serving in zip(self._queues, self._serving) if serving]
            if alive:
                alive[window % len(alive)].put((flights, window, future))
                return
        future.set_exception(self._ended())

    def close(self) -> None:
        # Windows still waiting are not made: a run that ends early needs them no more.
        with self._lock:
            self._closing = True
        for tasks in self._queues:
            for _, _, future in _waiting(tasks):
                future.cancel()
            tasks.put(None)
        for worker in self._workers:
            if worker.stdin is not None:
                try:
                    worker.stdin.close()
                except OSError:
                    pass
        for worker in self._workers:
            try:
                worker.wait(timeout=10)
            except subprocess.TimeoutExpired:
                worker.kill()
                worker.wait()
            if worker.stdout is not None:
                worker.stdout.close()
        for thread in self._threads:
            thread.join(timeout=10)

    def __enter__(self) -> AssemblyPool:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()


def _waiting(tasks: queue.Queue) -> list[tuple[tuple[int, ...], int, concurrent.futures.Future]]:
    """The tasks of a queue not yet taken, taken from it."""
    found = []
    while True:
        try:
            task = tasks.get_nowait()
        except queue.Empty:
            return found
        if task is not None:
            found.append(task)

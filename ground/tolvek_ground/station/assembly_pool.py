# SPDX-License-Identifier: MIT
"""Worker processes that make the records of windows, for the one writer.

Each worker opens the station database for reading (WAL: it reads what was
committed while the writer goes on) and makes the records of the windows it
is given from the frames stored, as ``Pipeline.assemble`` would; the
pipeline writes them. The workers come from a fork server started afresh, so
no process carries the writer's open database across a fork.
"""

from __future__ import annotations

import multiprocessing
import multiprocessing.pool
from typing import Optional

from ..assemble import Tolerances
from ..records import Schema
from .store import RecordRow, Store
from .windows import window_records, window_slots

_worker: Optional[tuple[Store, Schema, Tolerances, int]] = None


def _start(path: str, definition: dict, tolerances: Tolerances) -> None:
    global _worker
    schema = Schema.from_dict(definition)
    _worker = (Store(path, read_only=True), schema, tolerances, window_slots(schema))


def _make(window: int) -> list[RecordRow]:
    assert _worker is not None
    store, schema, tolerances, slots = _worker
    frames = store.frames_between(schema.name, (window - 1) * slots, (window + 2) * slots - 1)
    return window_records(frames, window, slots, schema, tolerances)


class AssemblyPool:
    """``processes`` workers making windows of ``schema`` from the database at ``path``."""

    def __init__(self, path: str, schema: Schema, tolerances: Tolerances, processes: int) -> None:
        context = multiprocessing.get_context("forkserver")
        context.set_forkserver_preload([__name__])
        self.processes = processes
        self._pool = context.Pool(processes, initializer=_start, initargs=(path, schema.definition, tolerances))

    def make(self, window: int) -> multiprocessing.pool.AsyncResult:
        """The records of the window, to come."""
        return self._pool.apply_async(_make, (window,))

    def close(self) -> None:
        self._pool.terminate()
        self._pool.join()

    def __enter__(self) -> AssemblyPool:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

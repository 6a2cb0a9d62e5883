# SPDX-License-Identifier: MIT
"""``Pipeline.assemble`` with the windows made by worker processes.

While a source is read, windows whose frames are all behind the reading
(a window's records depend on it and both neighbours) are handed to the
pool after each commit, so records are made while spots are still read; at
the end of the round every window still marked is made. This process alone
writes: each window's records in a transaction of their own, as the serial
road writes them, unless the window was marked again after it was handed
out (then it waits to be made again) or another process wrote to the
database since (then it is made again here, inside the transaction).

A window made early and marked again later is made again, and counted once,
with its last records: a round's tally is that of the serial road.
"""

from __future__ import annotations

import collections
from typing import TYPE_CHECKING, Any, Iterable

from .windows import window_records

if TYPE_CHECKING:
    from .assembly_pool import AssemblyPool
    from .pipeline import Assembled, Pipeline


class ParallelAssembly:
    def __init__(self, pipeline: Pipeline, pool: AssemblyPool) -> None:
        self._pipeline = pipeline
        self._pool = pool
        # window -> (records to come, its marks and the database's version when handed out)
        self._pending: dict[int, tuple[Any, int, int]] = {}
        self._made: dict[int, collections.Counter] = {}   # this round's windows: statuses of their records
        self._marks: collections.Counter = collections.Counter()

    def marked(self, windows: Iterable[int]) -> None:
        """The pipeline marked these windows dirty (in a transaction now committing)."""
        self._marks.update(windows)

    def settle(self, horizon: int) -> None:
        """After a commit whose frames reach slot ``horizon``: writes the
        windows made so far, and hands out those wholly behind it."""
        self._write_ready(wait=False)
        slots = self._pipeline.window_slots
        for window in self._dirty():
            if (window + 3) * slots > horizon or len(self._pending) >= 2 * self._pool.processes:
                break
            if window not in self._pending:
                self._hand_out(window)

    def finish(self) -> Assembled:
        """Makes every window still marked and ends the round with its tally."""
        from .pipeline import Assembled

        while True:
            waiting = [window for window in self._dirty() if window not in self._pending]
            if not waiting and not self._pending:
                break
            for window in waiting:
                if len(self._pending) >= 2 * self._pool.processes:
                    break
                self._hand_out(window)
            self._write_ready(wait=True)
        result = Assembled(windows=len(self._made))
        for statuses in self._made.values():
            result.records.update(statuses)
        self._made = {}
        return result

    def _dirty(self) -> list[int]:
        return self._pipeline.store.dirty_windows(self._pipeline.schema.name)

    def _hand_out(self, window: int) -> None:
        self._pending[window] = (self._pool.make(window), self._marks[window],
                                 self._pipeline.store.data_version())

    def _write_ready(self, wait: bool) -> None:
        """Writes the windows made, in the order they were handed out; with
        ``wait``, waits for the first one at least."""
        for window in list(self._pending):
            made, marks, version = self._pending[window]
            if not made.done() and not wait:
                return
            wait = False
            del self._pending[window]
            self._write(window, made.result(), marks, version)

    def _write(self, window: int, rows: list, marks: int, version: int) -> None:
        pipeline = self._pipeline
        store, schema, slots = pipeline.store, pipeline.schema, pipeline.window_slots
        with store.transaction():
            if self._marks[window] != marks:
                return  # marked again since: made again later
            if store.data_version() != version:
                # Another process wrote meanwhile: made here, from what the transaction sees.
                frames = store.frames_between(schema.name, (window - 1) * slots, (window + 2) * slots - 1)
                rows = window_records(frames, window, slots, schema, pipeline.tolerances)
            store.replace_window(schema.name, window, slots, rows)
        self._made[window] = collections.Counter(row.status for row in rows)
        pipeline.kill.passed("windows")

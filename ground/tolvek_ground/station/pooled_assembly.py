# SPDX-License-Identifier: MIT
"""The ``Assembly`` whose windows worker processes make, and the choice of one.

While a source is read, windows whose frames are all behind the reading are
handed to the pool after each commit (``settle``), so records are made while
spots are still read; ``finish`` makes every window still marked. This
process alone writes: each window's records in a transaction of their own,
as the serial assembly writes them, unless the window was marked again
after it was handed out (then it waits to be made again) or another process
wrote to the database since (then it is made again here, inside the
transaction).

A window made early and marked again later is made again, and counted once,
with its last records: a round's tally is that of the serial assembly.
"""

from __future__ import annotations

import collections
import contextlib
import os
from typing import TYPE_CHECKING, Iterable, Iterator, Optional, Sequence

from ..assemble import Tolerances
from ..cores import default_jobs
from ..records import Schema
from .assembly import Assembled, Assembly, Made, SerialAssembly
from .store import RecordRow, Store
from .windows import last_behind, records_of_window, window_slots

if TYPE_CHECKING:
    import concurrent.futures

    from .assembly_pool import AssemblyPool

#: Sources of at least this many bytes in all make records with worker
#: processes unless told otherwise: below it, starting them costs more.
POOL_BYTES = 32 << 20


class PooledAssembly:
    def __init__(self, store: Store, schema: Schema, tolerances: Tolerances, pool: AssemblyPool,
                 flight: int = 0) -> None:
        """``flight``: the schema's place among those the pool was started with."""
        self._store = store
        self._schema = schema
        self._tolerances = tolerances
        self._slots = window_slots(schema)
        self._pool = pool
        self._flight = flight
        # window -> (records to come, its marks and the database's version when handed out)
        self._pending: dict[int, tuple[concurrent.futures.Future, int, int]] = {}
        self._made: dict[int, collections.Counter] = {}   # this round's windows: statuses of their records
        self._marks: collections.Counter = collections.Counter()

    def marked(self, windows: Iterable[int]) -> None:
        self._marks.update(windows)

    def settle(self, horizon: int) -> None:
        """Writes the windows made so far, and hands out those wholly behind ``horizon``."""
        self._write_ready(None, wait=False)
        for window in self._store.dirty_windows(self._schema.flight_name, until=last_behind(horizon, self._slots)):
            if len(self._pending) >= 2 * self._pool.processes:
                break
            if window not in self._pending:
                self._hand_out(window)

    def finish(self, made: Optional[Made] = None) -> Assembled:
        while True:
            waiting = [window for window in self._dirty() if window not in self._pending]
            if not waiting and not self._pending:
                break
            for window in waiting:
                if len(self._pending) >= 2 * self._pool.processes:
                    break
                self._hand_out(window)
            self._write_ready(made, wait=True)
        result = Assembled(windows=len(self._made))
        for statuses in self._made.values():
            result.records.update(statuses)
        self._made = {}
        return result

    def _dirty(self) -> list[int]:
        return self._store.dirty_windows(self._schema.flight_name)

    def _hand_out(self, window: int) -> None:
        self._pending[window] = (self._pool.make(window, self._flight), self._marks[window], self._store.data_version())

    def _write_ready(self, made: Optional[Made], wait: bool) -> None:
        """Writes the windows made, in the order they were handed out; with
        ``wait``, waits for the first one at least."""
        for window in list(self._pending):
            future, marks, version = self._pending[window]
            if not future.done() and not wait:
                return
            wait = False
            del self._pending[window]
            self._write(window, future.result(), marks, version, made)

    def _write(self, window: int, rows: list[RecordRow], marks: int, version: int, made: Optional[Made]) -> None:
        store, schema, slots = self._store, self._schema, self._slots
        with store.transaction():
            if self._marks[window] != marks:
                return  # marked again since: made again later
            if store.data_version() != version:
                # Another process wrote meanwhile: made here, from what the transaction sees.
                rows = records_of_window(store, schema, window, slots, self._tolerances)
            store.replace_window(schema.flight_name, window, slots, rows)
        self._made[window] = collections.Counter(row.status for row in rows)
        if made is not None:
            made(window, rows)


def pool_size(jobs: Optional[int], paths: Sequence[str], store: Store) -> int:
    """How many processes make records: ``jobs``, or by default as many as
    help (one where the store is in memory, which no other process sees)."""
    if store.path == ":memory:":
        return 1
    if jobs is not None:
        return jobs
    size = 0
    for path in paths:
        try:
            size += os.path.getsize(path)
        except OSError:
            pass
    if size < POOL_BYTES:
        return 1
    return default_jobs()


@contextlib.contextmanager
def assembly_for(store: Store, schema: Schema, tolerances: Tolerances, paths: Sequence[str],
                 jobs: Optional[int] = None) -> Iterator[Assembly]:
    """The assembly for reading the files at ``paths`` into ``store``: with
    ``jobs`` processes (None: chosen by their size and the cores at hand),
    the pool's workers stopped at the end. OSError if a worker cannot be started."""
    with assemblies_for(store, [schema], tolerances, paths, jobs) as assemblies:
        yield assemblies[0]


@contextlib.contextmanager
def assemblies_for(store: Store, schemas: Sequence[Schema], tolerances: Tolerances, paths: Sequence[str],
                   jobs: Optional[int] = None) -> Iterator[list[Assembly]]:
    """An assembly for each flight of ``schemas``, as ``assembly_for``
    chooses them: the flights share one pool of workers."""
    processes = pool_size(jobs, paths, store)
    if processes <= 1:
        yield [SerialAssembly(store, schema, tolerances) for schema in schemas]
        return
    from .assembly_pool import AssemblyPool   # worker processes: only for a large ingest

    with AssemblyPool(store.path, schemas, tolerances, processes) as pool:
        yield [PooledAssembly(store, schema, tolerances, pool, index) for index, schema in enumerate(schemas)]

# SPDX-License-Identifier: MIT
"""The ``Assembly`` whose windows worker processes make, and the choice of one.

While a source is read, windows whose frames are all behind the reading are
handed to the pool after each commit (``settle``), so records are made while
spots are still read; ``finish`` makes every window still marked. This
process alone writes: the windows made by the time it looks, in one
transaction, each as the serial assembly writes it, unless the window was
marked again after it was handed out (then it waits to be made again) or
another process wrote to the database since (then it is made again here,
inside the transaction).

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
from .assembly import Assembled, Assembly, Made, SerialAssembly, assembly_groups, marked_windows
from .store import Store
from .windows import labelled, last_behind, window_rows, window_slots

if TYPE_CHECKING:
    import concurrent.futures

    from .assembly_pool import AssemblyPool

#: Sources of at least this many bytes in all make records with worker
#: processes unless told otherwise: below it, starting them costs as much
#: as they save (250 000 spots, 7 MB gzip or 21 MB plain, take the same
#: either way; a million, 28 MB gzip, a third less time with them).
POOL_BYTES = 16 << 20


class PooledAssembly:
    def __init__(self, store: Store, schemas: Sequence[Schema], tolerances: Tolerances, pool: AssemblyPool,
                 places: Sequence[int] = (0,)) -> None:
        """``places``: each schema's place among those the pool was started with."""
        self._store = store
        self.schemas = list(schemas)
        self._tolerances = tolerances
        self._slots = window_slots(self.schemas[0])
        self._pool = pool
        self._places = {schema.flight_name: place for schema, place in zip(self.schemas, places)}
        # window -> (records to come, the flights, its marks and the database's version when handed out)
        self._pending: dict[int, tuple[concurrent.futures.Future, list[Schema], int, int]] = {}
        # This round's (flight, window): its records' count by status, small for a month of many flights.
        self._made: dict[tuple[str, int], tuple[tuple[str, int], ...]] = {}
        self._marks: collections.Counter = collections.Counter()

    def marked(self, windows: Iterable[int]) -> None:
        self._marks.update(windows)

    def settle(self, horizon: int) -> None:
        """Writes the windows made so far, and hands out those wholly behind ``horizon``."""
        self._write_ready(None, wait=False)
        for window, names in marked_windows(self._store, self.schemas, last_behind(horizon, self._slots)).items():
            if len(self._pending) >= 2 * self._pool.processes:
                break
            if window not in self._pending:
                self._hand_out(window, names)

    def finish(self, made: Optional[Made] = None) -> Assembled:
        while True:
            waiting = {window: names for window, names in marked_windows(self._store, self.schemas).items()
                       if window not in self._pending}
            if not waiting and not self._pending:
                break
            for window, names in waiting.items():
                if len(self._pending) >= 2 * self._pool.processes:
                    break
                self._hand_out(window, names)
            self._write_ready(made, wait=True)
        result = Assembled(windows=len(self._made))
        for statuses in self._made.values():
            result.records.update(dict(statuses))
        self._made = {}
        return result

    def _hand_out(self, window: int, names: set[str]) -> None:
        schemas = [schema for schema in self.schemas if schema.flight_name in names]
        future = self._pool.make(window, [self._places[schema.flight_name] for schema in schemas])
        self._pending[window] = (future, schemas, self._marks[window], self._store.data_version())

    def _write_ready(self, made: Optional[Made], wait: bool) -> None:
        """Writes the windows made, in the order they were handed out, in one
        transaction (each window's pages of the records' index written once
        for them all); with ``wait``, waits for the first one at least."""
        ready = []
        for window in list(self._pending):
            future, schemas, marks, version = self._pending[window]
            if not future.done() and not wait:
                break
            wait = False
            del self._pending[window]
            ready.append((window, schemas, future.result(), marks, version))
        if not ready:
            return
        store, slots = self._store, self._slots
        written = []
        with store.transaction():
            for window, schemas, made_rows, marks, version in ready:
                if self._marks[window] != marks:
                    continue  # marked again since: made again later
                if store.data_version() != version:
                    # Another process wrote meanwhile: made here, from what the transaction sees.
                    made_rows = window_rows(store, schemas, window, slots, self._tolerances)
                store.replace_windows(window, slots, [(schema.flight_name, rows)
                                                      for schema, rows in zip(schemas, made_rows)])
                written.append((window, schemas, made_rows))
        for window, schemas, made_rows in written:
            for schema, rows in zip(schemas, made_rows):
                # Made again (marked again since): its last records count.
                statuses = collections.Counter(row.status for row in rows)
                self._made[(schema.flight_name, window)] = tuple(statuses.items())
                if made is not None:
                    made(schema.flight_name, window, labelled(rows, schema.flight_name))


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
    """The assemblies making the records of the flights of ``schemas``, as
    ``assembly_for`` chooses them, one for each of ``assembly_groups``: they
    share one pool of workers."""
    groups = assembly_groups(schemas)
    processes = pool_size(jobs, paths, store)
    if processes <= 1:
        yield [SerialAssembly(store, group, tolerances) for group in groups]
        return
    from .assembly_pool import AssemblyPool   # worker processes: only for a large ingest

    places = {schema.flight_name: place for place, schema in enumerate(schemas)}
    with AssemblyPool(store.path, schemas, tolerances, processes) as pool:
        yield [PooledAssembly(store, group, tolerances, pool, [places[schema.flight_name] for schema in group])
               for group in groups]

# SPDX-License-Identifier: MIT
"""How the records of marked windows are made: the ``Assembly`` a pipeline
is handed, and the one that makes them in this process.

A commit marks the windows whose records its frames may change (see
``windows``) and tells the assembly (``marked``); the writer then lets it
make those the reading has left behind (``settle``); ``finish`` makes every
window still marked, one transaction a window. The pooled assembly
(``pooled_assembly``) makes windows in worker processes while the reading
goes on; this one makes them all at ``finish``.
"""

from __future__ import annotations

import collections
from dataclasses import dataclass, field
from typing import Callable, Iterable, Optional, Protocol

from ..assemble import Tolerances
from ..records import Schema
from .store import RecordRow, Store
from .windows import records_of_window, window_slots

#: Told each window and its records once they are stored.
Made = Callable[[int, list[RecordRow]], None]


@dataclass
class Assembled:
    """What a round of making records made."""

    windows: int = 0
    records: collections.Counter = field(default_factory=collections.Counter)   # status -> count


class Assembly(Protocol):
    def marked(self, windows: Iterable[int]) -> None:
        """These windows were marked, in a transaction now committing."""

    def settle(self, horizon: int) -> None:
        """After a commit whose frames reach slot ``horizon``: windows the
        reading has left behind may be made."""

    def finish(self, made: Optional[Made] = None) -> Assembled:
        """Makes the records of every window marked (and of those an earlier,
        interrupted run left), one transaction a window."""


class SerialAssembly:
    """Every window made in this process, at ``finish``."""

    def __init__(self, store: Store, schema: Schema, tolerances: Tolerances) -> None:
        self._store = store
        self._schema = schema
        self._tolerances = tolerances
        self._slots = window_slots(schema)

    def marked(self, windows: Iterable[int]) -> None:
        pass

    def settle(self, horizon: int) -> None:
        pass

    def finish(self, made: Optional[Made] = None) -> Assembled:
        store, schema, slots = self._store, self._schema, self._slots
        result = Assembled()
        for window in store.dirty_windows(schema.flight_name):
            # Frames are read in the transaction that replaces the records, so a
            # concurrent run cannot add a frame (and mark the window) in between.
            with store.transaction():
                rows = records_of_window(store, schema, window, slots, self._tolerances)
                store.replace_window(schema.flight_name, window, slots, rows)
            result.windows += 1
            result.records.update(row.status for row in rows)
            if made is not None:
                made(window, rows)
        return result

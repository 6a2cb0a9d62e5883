# SPDX-License-Identifier: MIT
"""How the records of marked windows are made: the ``Assembly`` a pipeline
is handed, and the one that makes them in this process.

A commit marks the windows whose records its frames may change (see
``windows``) and tells the assembly (``marked``); the writer then lets it
make those the reading has left behind (``settle``); ``finish`` makes every
window still marked, each window whole in one transaction. The pooled assembly
(``pooled_assembly``) makes windows in worker processes while the reading
goes on; this one makes them all at ``finish``.

An assembly makes the records of one or more flights of a format whose
windows are alike in size (``assembly_groups``): a window marked for any of
them is made for each of them marked, from its frames read once, in one
transaction. So the cost of a window hardly grows with flights alike.
"""

from __future__ import annotations

import collections
from dataclasses import dataclass, field
from typing import Callable, Iterable, Optional, Protocol, Sequence

from ..assemble import Tolerances
from ..records import Schema
from .store import RecordRow, Store
from .windows import labelled, window_rows, window_slots

#: Told each flight's window and its records once they are stored: (flight, window, records).
Made = Callable[[str, int, list[RecordRow]], None]


def assembly_groups(schemas: Sequence[Schema]) -> list[list[Schema]]:
    """The schemas by format and window size, in the order given: the
    flights an assembly makes together."""
    groups: dict[tuple[str, int], list[Schema]] = {}
    for schema in schemas:
        groups.setdefault((schema.format, window_slots(schema)), []).append(schema)
    return list(groups.values())


@dataclass
class Assembled:
    """What a round of making records made."""

    windows: int = 0
    records: collections.Counter = field(default_factory=collections.Counter)   # status -> count


class Assembly(Protocol):
    #: The flights it makes records of: one format, one window size.
    schemas: list[Schema]

    def marked(self, windows: Iterable[int]) -> None:
        """These windows were marked, in a transaction now committing."""

    def settle(self, horizon: int) -> None:
        """After a commit whose frames reach slot ``horizon``: windows the
        reading has left behind may be made."""

    def finish(self, made: Optional[Made] = None) -> Assembled:
        """Makes the records of every window marked (and of those an earlier,
        interrupted run left), each window whole in one transaction."""


class SerialAssembly:
    """Every window made in this process, at ``finish``."""

    def __init__(self, store: Store, schemas: Sequence[Schema], tolerances: Tolerances) -> None:
        self._store = store
        self.schemas = list(schemas)
        self._tolerances = tolerances
        self._slots = window_slots(self.schemas[0])

    def marked(self, windows: Iterable[int]) -> None:
        pass

    def settle(self, horizon: int) -> None:
        pass

    def finish(self, made: Optional[Made] = None) -> Assembled:
        store, slots = self._store, self._slots
        result = Assembled()
        for window, names in marked_windows(store, self.schemas).items():
            # Frames are read in the transaction that replaces the records, so a
            # concurrent run cannot add a frame (and mark the window) in between.
            with store.transaction():
                schemas = [schema for schema in self.schemas if schema.flight_name in names]
                made_rows = window_rows(store, schemas, window, slots, self._tolerances)
                store.replace_windows(window, slots, [(schema.flight_name, rows)
                                                      for schema, rows in zip(schemas, made_rows)])
            tell(result, made, window, schemas, made_rows)
        return result


def tell(result: Assembled, made: Optional[Made], window: int, schemas: Sequence[Schema],
         made_rows: Sequence[list[RecordRow]]) -> None:
    """Counts a window's records of each flight, and tells ``made`` them as the flight's."""
    for schema, rows in zip(schemas, made_rows):
        result.windows += 1
        result.records.update(row.status for row in rows)
        if made is not None:
            made(schema.flight_name, window, labelled(rows, schema.flight_name))


def marked_windows(store: Store, schemas: Sequence[Schema], until: Optional[int] = None) -> dict[int, set[str]]:
    """The windows marked for any of the flights (up to ``until``), in
    order, each with the flights it is marked for."""
    return store.dirty_windows_of([schema.flight_name for schema in schemas], until)

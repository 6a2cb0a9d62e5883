# SPDX-License-Identifier: MIT
"""What every live source does alike with what it hears.

Its spots go down the pipeline as a file's do: committed with the tally of
what was read so far (the run is a source of its own, its "lines" the
messages read), and the records of the windows they touch made again. The
records due (``live.due``) are handed on to ``show`` as they fall due.
"""

from __future__ import annotations

import abc
import collections
from typing import Callable, Mapping, NamedTuple, Optional

from .. import station
from ..spots import Spot
from ..station import Feed, Pipeline, Position, RecordRow
from .due import DueRecords


class Tally(NamedTuple):
    """What a live source has read so far."""

    read: int                        # messages (datagrams, reports): the run's position
    used: int                        # of those, spots
    skipped: Mapping[str, int]       # the rest, by reason


class LiveFeed(abc.ABC):
    """Spots of one live source into a pipeline (one flight or many), and
    its records due handed to ``show``. A source reads its own messages (``take``) and says what it
    has read (``tally``); ``commit`` and ``emit`` are alike for all."""

    def __init__(self, pipeline: Pipeline, feed: Feed, grace: float, show: Callable[[RecordRow], None]) -> None:
        self.pipeline = pipeline
        self.schema = pipeline.schema
        self.feed = feed
        self.grace = grace
        self.show = show
        #: Records handed on, by status.
        self.printed: collections.Counter = collections.Counter()
        self._filters = {name: pipeline.quick_filters[name].keeps for name in pipeline.by_format}
        # Each flight's records fall due by its own timing.
        self._due = {flight.name: DueRecords(flight.schema, grace) for flight in pipeline.flights}
        self._committed = 0

    def _keep(self, text: str, format_name: Optional[str] = None) -> bool:
        """Whether the quick filter of the format (None: of any of the
        flights' formats) lets the call sign (WSPR) or message through."""
        if format_name is not None:
            keeps = self._filters.get(format_name)
            return keeps is not None and keeps(text)
        return any(keeps(text) for keeps in self._filters.values())

    @abc.abstractmethod
    def tally(self) -> Tally:
        """What was read so far."""

    def add(self, spot: Spot) -> None:
        self.feed.add(spot)

    @property
    def pending(self) -> bool:
        """Whether messages were read since the last commit."""
        return self.tally().read != self._committed

    def commit(self, done: bool = False) -> None:
        """Stores the spots taken since the last commit and makes the records
        of the windows they changed (``done``: the run has ended)."""
        tally = self.tally()
        frames = self.feed.commit(Position(tally.read, done), station.Tally(tally.read, tally.used, tally.skipped))
        self._committed = tally.read
        for flight in self.pipeline.flights:
            self._due[flight.name].heard(frames.get(flight.schema.format, ()))
        self.pipeline.assemble(made=lambda name, window, rows: self._due[name].made(window, rows))

    def deadline(self, row: RecordRow) -> float:
        """When the spots of a record's last slot have all come in."""
        return self._due[row.schema].deadline(row)

    def emit(self, now: float) -> None:
        """Hands on what is due: complete records not handed on yet, and the
        others once their deadline has passed; the flights' in turn."""
        for due in self._due.values():
            for row in due.due(now):
                self.show(row)
                self.printed[row.status] += 1

    def finish(self) -> None:
        """The reading has ended: what still waits for more is settled
        before the last commit. Nothing waits, unless a source says so."""

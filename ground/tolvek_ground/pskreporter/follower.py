# SPDX-License-Identifier: MIT
"""PSK Reporter's reports into the station, live.

Each report is a spot of its receiver and goes down the pipeline a spot from
a file goes: the candidates among them are committed about once a second,
and the records of the windows they touch made again. A record that reports
complete is due at once, one still partial once its last slot and the grace
time after it have passed (see ``live.due``). Reports of ordinary stations
are counted, never kept.
"""

from __future__ import annotations

import collections
from dataclasses import dataclass, field
from typing import Callable

from ..live.due import DueRecords
from ..station import Feed, Pipeline, Position, RecordRow, Tally
from .messages import spot_of

#: How a run of the subscriber is known as a source.
SOURCE_KIND = "pskreporter-mqtt"


@dataclass
class Counts:
    messages: int = 0
    used: int = 0                                    # reports that were spots
    candidates: int = 0                              # of those, passing the quick filter
    dropped: collections.Counter = field(default_factory=collections.Counter)    # reason -> messages
    printed: collections.Counter = field(default_factory=collections.Counter)    # records, by status


class Follower:
    """Turns messages into spots for the pipeline, and hands on the records
    that are due (``emit``) to ``show``."""

    def __init__(self, pipeline: Pipeline, feed: Feed, grace: float, show: Callable[[RecordRow], None]) -> None:
        self.pipeline = pipeline
        self.feed = feed
        self.show = show
        self.counts = Counts()
        self._keep = pipeline.keep
        self._due = DueRecords(pipeline.schema, grace)

    def take(self, payload: bytes, now: float) -> None:
        counts = self.counts
        counts.messages += 1
        spot = spot_of(payload, counts.messages, now)
        if isinstance(spot, str):
            counts.dropped[spot] += 1
            return
        counts.used += 1
        if self._keep(spot.message):
            counts.candidates += 1
            self.feed.add(spot)

    def commit(self, done: bool = False) -> None:
        """Stores the spots taken since the last commit and makes the records
        of the windows they changed."""
        counts = self.counts
        frames = self.feed.commit(Position(counts.messages, done), Tally(counts.messages, counts.used, counts.dropped))
        self._due.heard(frames)
        self.pipeline.assemble(made=self._due.made)

    def emit(self, now: float) -> None:
        for row in self._due.due(now):
            self.show(row)
            self.counts.printed[row.status] += 1

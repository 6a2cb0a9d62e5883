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

from ..live.live_feed import LiveFeed, Tally
from ..station import Feed, Pipeline, RecordRow
from .messages import spot_of

#: How a run of the subscriber is known as a source.
SOURCE_KIND = "pskreporter-mqtt"


@dataclass
class Counts:
    messages: int = 0
    used: int = 0                                    # reports that were spots
    candidates: int = 0                              # of those, passing the quick filter
    dropped: collections.Counter = field(default_factory=collections.Counter)    # reason -> messages


class Follower(LiveFeed):
    """Turns messages into spots for the pipeline, and hands on the records
    that are due (``emit``) to ``show``."""

    def __init__(self, pipeline: Pipeline, feed: Feed, grace: float, show: Callable[[RecordRow], None]) -> None:
        super().__init__(pipeline, feed, grace, show)
        self.counts = Counts()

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
            self.add(spot)

    def tally(self) -> Tally:
        counts = self.counts
        return Tally(counts.messages, counts.used, counts.dropped)

# SPDX-License-Identifier: MIT
"""How far a followed file is read for each flight, kept as the source's
progress in the store: the lines up to ``line`` are stored, committed in
the transaction that stores their spots, so a restart reads on from the
next line and no line is read twice or lost."""

from __future__ import annotations

import collections
from dataclasses import dataclass, field
from typing import Callable, Optional, Union

from ...spots import Spot
from ...spots.readers import READERS
from ...station import Feed, Pipeline, Position, Tally
from .identity import FOLLOWED_SIZE

LineParser = Callable[[str, int], Union[Spot, str, None]]


@dataclass
class FlightPosition:
    """One flight's reading of one followed file."""

    pipeline: Pipeline
    feed: Feed
    parse: LineParser
    line: int                                        # lines up to this one are stored
    spots: int = 0
    skipped: collections.Counter = field(default_factory=collections.Counter)
    pending: bool = False                            # lines read since the last commit

    def take(self, number: int, text: Optional[str], reporter: tuple[str, str]) -> bool:
        """Reads line ``number``; whether it was a spot."""
        if number <= self.line:
            return False
        self.line, self.pending = number, True
        if text is None:
            self.skipped["line too long"] += 1
            return False
        found = self.parse(text, number)
        if isinstance(found, str):
            self.skipped[found] += 1
            return False
        self.spots += 1
        if found is not None:
            if reporter[0]:
                found = found._replace(reporter=reporter[0], reporter_grid=reporter[1])
            self.feed.add(found)
        return True

    def commit(self, done: bool = False) -> None:
        if not (self.pending or done):
            return
        self.feed.commit(Position(self.line, done), Tally(self.line, self.spots, dict(self.skipped)))
        # Kept for a command's summary, which a follower never gives: it would only grow.
        self.feed.frame_ids.clear()
        self.pending = False
        self.pipeline.assemble()


def resume(pipeline: Pipeline, identity: str, path: str, kind: str, mtime: float) -> Optional[FlightPosition]:
    """Where the flight's reading of the file stands, as stored; None if
    the file was read to its end (it left its folder) before."""
    feed = pipeline.feed(path, kind, content=(identity, FOLLOWED_SIZE), mtime=mtime)
    if feed.position.done:
        return None
    lines, spots, skipped = pipeline.store.progress_tally(feed.id, pipeline.schema.format)
    parser = READERS[kind].parser
    assert parser is not None, f"{kind} files are not read a line at a time"
    keep = pipeline.quick_filters[pipeline.schema.format].keeps
    return FlightPosition(pipeline, feed, parser(keep), feed.position.line, spots,
                          collections.Counter(skipped))

# SPDX-License-Identifier: MIT
"""A source read as batches: ``read_batches``, whatever the road.

A source is read by one of three roads (see ``spots.bulk_road``): in
Python; through the decoding library's scan deciding the lines it is sure
of, the rest read here; or, for wsprnet archives, through the scan deciding
the kept spots too and giving the receptions of frames among them. Whatever
the road, the same spots make the same batches: a batch ends before the
first spot the quick filter lets through that lies more than ``batch_lines``
lines beyond the end of the batch before, and its frames are those of its
receptions (``assemble.columns.group``).
"""

from __future__ import annotations

from bisect import bisect_left, bisect_right
from typing import Callable, Iterator, Optional, Union

from ..assemble.candidates import candidate_of
from ..assemble.columns import Receptions, group
from ..records import Schema
from ..spots import ReadStats, Spot, open_spots, quick_filter
from ..spots.bulk_road import Scanned
from .batch import DEFAULT_BATCH_LINES, START, Batch, Position, Tally
from .sources import Source



def read_batches(source: Source, schema: Schema, *, start: Position = START,
                 batch_lines: int = DEFAULT_BATCH_LINES,
                 notice: Optional[Callable[[str], None]] = None) -> Iterator[Batch]:
    """The batches of ``source`` for ``schema``, from ``start`` (the spots up
    to its line were stored before), the last one done. ``notice`` is told
    why a source is read in Python where the decoding library would read it
    but cannot. The spots of a source named by its ``receiver`` are that
    receiver's where they name none."""
    receiver = source.receiver
    with open_spots(source.path, source.kind, keep=quick_filter(schema.format)) as spots:
        batches = _Batches(start, batch_lines, spots.stats)
        candidate = candidate_of(schema)
        pieces: Optional[Iterator[Union[Spot, Scanned]]] = spots.frames(schema.slot_seconds)
        if pieces is None:
            pieces = iter(spots)
            if spots.slow_reason is not None and notice is not None:
                notice(spots.slow_reason)
        for spot in pieces:
            if isinstance(spot, Scanned):
                yield from batches.scanned(spot)
                continue
            line = spot.line
            if line <= batches.done_line:
                continue
            if line > batches.flushed + batch_lines:
                yield batches.cut(line)
            found = candidate(spot)
            if found is not None:
                if receiver is not None and not spot.reporter:
                    spot = spot._replace(reporter=receiver[0], reporter_grid=receiver[1])
                batches.receptions.add_spot(found[0], found[1], spot)
        yield batches.last()


class _Batches:
    """The batch being read, and where it ends."""

    def __init__(self, start: Position, batch_lines: int, stats: ReadStats) -> None:
        self.done_line = start.line       # spots up to this line were stored before
        self.flushed = start.line         # the batches so far hold the spots up to this line
        self.batch_lines = batch_lines
        self.stats = stats
        self.receptions = Receptions()

    def cut(self, line: int) -> Batch:
        """The batch that the kept spot at ``line`` comes after."""
        batch = Batch(group(self.receptions), Position(line - 1), self._tally())
        self.flushed = line - 1
        self.receptions = Receptions()
        return batch

    def scanned(self, piece: Scanned) -> Iterator[Batch]:
        """The batches that kept spots the scan decided close, their
        receptions added to the batches they fall in."""
        kept = piece.kept_lines
        receptions = piece.receptions
        at = bisect_right(kept, self.done_line)
        taken = 0 if receptions is None else bisect_right(receptions.lines, self.done_line)
        while at < len(kept):
            at = bisect_right(kept, self.flushed + self.batch_lines, at)
            if at == len(kept):
                break
            line = kept[at]
            if receptions is not None:
                until = bisect_left(receptions.lines, line, taken)
                self.receptions.extend(receptions, taken, until)
                taken = until
            yield self.cut(line)
        if receptions is not None:
            self.receptions.extend(receptions, taken)

    def last(self) -> Batch:
        stats = self.stats
        # A read that broke off leaves the source unfinished: read again, it
        # stops where it stopped, and says so again.
        return Batch(group(self.receptions), Position(max(stats.lines, self.flushed), stats.broke is None),
                     self._tally())

    def _tally(self) -> Tally:
        stats = self.stats
        return Tally(stats.lines, stats.spots, dict(stats.skipped), tuple(stats.first_skipped), stats.broke)

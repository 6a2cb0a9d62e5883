# SPDX-License-Identifier: MIT
"""A source read before it is known by its content.

A source is known by the SHA-256 of its content, which takes a pass over the
file. Rather than wait for it, the grouping scan starts at once, as if the
source were new, while a thread takes the digest; the batches read meanwhile
are kept (compact, as the scan gave them) and committed once the digest
says the source is new, in the same order and each in its own transaction,
as they would have been. A source stored before, in full or in part, stops
the early reading (``SourceKnown``): it is skipped, or read again from where
it stopped.
"""

from __future__ import annotations

import concurrent.futures
import threading
from typing import Mapping, Optional

from .grouped_reading import Commit, feed_commit
from .pipeline import Feed, Pipeline
from .sources import Source

#: Bytes of batches kept at most while the digest is taken; then the
#: reading waits for it.
HELD_BYTES = 64 << 20


class Abandoned(Exception):
    """The run ended before the source's turn came (see AheadReading)."""


class SourceKnown(Exception):
    """The source was stored before: ``feed`` says how far."""

    def __init__(self, feed: Feed) -> None:
        super().__init__("stored before")
        self.feed = feed


class EarlyFeed:
    """Commits of a source whose digest is still being taken."""

    def __init__(self, pipeline: Pipeline, item: Source, content: concurrent.futures.Future,
                 mtime: Optional[float], released: Optional[threading.Event] = None,
                 abandoned: Optional[threading.Event] = None) -> None:
        """``released``: set once the batches may go into the store (the
        sources before this one are stored); none: at once. ``abandoned``:
        set with it when they never may (Abandoned)."""
        self._pipeline = pipeline
        self._released = released
        self._abandoned = abandoned
        self._item = item
        self._content = content
        self._mtime = mtime
        self.feed: Optional[Feed] = None
        self._commit: Optional[Commit] = None
        self._held: list[tuple] = []
        self._held_bytes = 0

    def commit(self, batch: tuple, line: int, done: bool, lines: int, spots: int,
               skipped: Mapping[str, int]) -> None:
        # An abandoned reading stops at its next batch, not at the end of the file.
        self._check_abandoned()
        if self._commit is not None:
            self._commit(batch, line, done, lines, spots, skipped)
            return
        # The tally as it stands now: the reading goes on counting.
        self._held.append((batch, line, done, lines, spots, dict(skipped)))
        self._held_bytes += sum(len(column) for column in batch)
        ready = self._content.done() and (self._released is None or self._released.is_set())
        if ready or done or self._held_bytes > HELD_BYTES:
            self.resolve()

    def resolve(self) -> Feed:
        """The source's feed, once its digest is known; commits what was held.
        SourceKnown if the source was stored before. Waits for the release."""
        if self._released is not None:
            self._released.wait()
        self._check_abandoned()
        if self.feed is None:
            item = self._item
            feed = self._pipeline.feed(item.name, item.kind, content=self._content.result(), mtime=self._mtime)
            if feed.done or feed.line > 0:
                self._held.clear()
                raise SourceKnown(feed)
            self.feed = feed
            self._commit = feed_commit(feed, self._pipeline)
        held, self._held = self._held, []
        for batch in held:
            self._check_abandoned()
            self._commit(*batch)  # type: ignore[misc]
        return self.feed

    def _check_abandoned(self) -> None:
        if self._abandoned is not None and self._abandoned.is_set():
            raise Abandoned()

# SPDX-License-Identifier: MIT
"""The next source read on a thread of its own while the one before it is stored.

A gzip stream is inflated on one core, but several files need not wait for
each other: while one source goes into the store, the next one's grouping
scan already reads it, and its batches are held as an early feed holds them
(see EarlyFeed). Once the source before it is stored and its records made,
``finish`` lets the held batches be committed, in order, and waits for the
rest of the source; everything reaches the store in the order it would
without reading ahead. Only this thread touches the store meanwhile.
"""

from __future__ import annotations

import concurrent.futures
import threading
from typing import Optional, Union

from ..spots import ReadStats, open_spots
from .early_feed import Abandoned, EarlyFeed, SourceKnown
from .grouped_reading import grouping_options, read_grouped
from .pipeline import Feed, Pipeline
from .sources import Source

#: What reading ahead came to: the feed and tally; SourceKnown; or None
#: where the grouping scan does not read the source (it is read as usual).
Outcome = Union[tuple[Feed, ReadStats], SourceKnown, None]


class AheadReading:
    def __init__(self, pipeline: Pipeline, item: Source, content: concurrent.futures.Future,
                 mtime: Optional[float], batch_lines: int) -> None:
        self.item = item
        self._pipeline = pipeline
        self._content = content
        self._mtime = mtime
        self._batch_lines = batch_lines
        self._released = threading.Event()
        self._abandoned = threading.Event()
        self._outcome: Outcome = None
        self._error: Optional[BaseException] = None
        # Set by the thread as it ends. Waited for rather than the thread
        # joined: a join that Ctrl-C interrupted may take the thread as
        # ended when it is not, and it would then write to a closed store.
        self._ended = threading.Event()
        self._thread = threading.Thread(target=self._read, name=f"reading {item.name}", daemon=True)
        self._thread.start()

    def _read(self) -> None:
        try:
            pipeline, item = self._pipeline, self.item
            with open_spots(item.path, item.kind, keep=pipeline.keep) as spots:
                scan = spots.bulk_scan(**grouping_options(pipeline, 0, self._batch_lines))
                if scan is None:
                    return
                early = EarlyFeed(pipeline, item, self._content, self._mtime, released=self._released,
                                  abandoned=self._abandoned)
                try:
                    read_grouped(scan, spots.kind, spots.path, spots.stats, pipeline, early.commit, 0)
                    self._outcome = (early.resolve(), spots.stats)
                except SourceKnown as known:
                    self._outcome = known
                except Abandoned:
                    pass
        except BaseException as error:  # noqa: BLE001 - raised again where the reading is taken
            self._error = error
        finally:
            self._ended.set()

    def abandon(self) -> None:
        """Stops the reading, storing nothing of it (the run ends early)."""
        self._abandoned.set()
        self._released.set()
        self._ended.wait()

    def finish(self) -> Outcome:
        """Lets the held batches go into the store and waits for the source to be read."""
        self._released.set()
        self._ended.wait()
        if self._error is not None:
            raise self._error
        return self._outcome

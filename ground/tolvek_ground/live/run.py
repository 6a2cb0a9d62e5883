# SPDX-License-Identifier: MIT
"""A live run: a source (or several fed by one reader, one per schema)
read until it is asked to end, what it takes committed as its reader
ticks, its records shown as they fall due and handed to the uploads, and
the rest committed at the end.

A run owns nothing of the process: no signal, no standard stream, no exit
status. Its caller gives it a way to write a record and a ``Stop``, and
says what a failed write means, so that one process may run several.
"""

from __future__ import annotations

import time
from typing import Callable, Optional, Protocol, Sequence, Union

from ..station import RecordRow
from .live_feed import LiveFeed
from .stop import Stop

#: A source's reading loop: reads until the stop is set, calling the tick
#: after each batch it takes and, while it waits, about every second.
Reader = Callable[[Stop, Callable[[], None]], None]


class Uploads(Protocol):
    def add(self, row: RecordRow) -> None: ...


class OutputFailed(Exception):
    """Writing a record failed: ``error`` says how (a BrokenPipeError: the
    reader has gone)."""

    def __init__(self, error: OSError) -> None:
        super().__init__(str(error))
        self.error = error


class LiveRun:
    """``write`` shows a record; ``clock`` dates when records fall due;
    ``progress``, if given, is called every ``progress_seconds``."""

    def __init__(self, write: Callable[[RecordRow], None], stop: Optional[Stop] = None,
                 clock: Callable[[], float] = time.time, progress: Optional[Callable[[], None]] = None,
                 progress_seconds: float = 60.0) -> None:
        self.write = write
        self.stop = stop or Stop()
        self.clock = clock
        self.progress = progress
        self.progress_seconds = progress_seconds
        #: Where each record shown goes too, if anywhere.
        self.uploads: Optional[Uploads] = None
        self._sources: list[LiveFeed] = []
        self._progress_at = time.monotonic()

    def show(self, row: RecordRow) -> None:
        """Writes a record and hands it to the uploads; ``OutputFailed`` if
        the write fails."""
        try:
            self.write(row)
        except OSError as error:
            raise OutputFailed(error) from error
        if self.uploads is not None:
            self.uploads.add(row)

    def run(self, sources: Union[LiveFeed, Sequence[LiveFeed]], read: Reader) -> Optional[OSError]:
        """Reads the sources with ``read`` until the stop is set, then
        commits what is left. A failed write ends the reading at once, the
        rest still committed: its error is returned (None: none failed)."""
        self._sources = [sources] if isinstance(sources, LiveFeed) else list(sources)
        failed: Optional[OSError] = None
        try:
            read(self.stop, self.tick)
            self.tick()
        except OutputFailed as error:
            failed = error.error
        for source in self._sources:
            source.finish()
            source.commit(done=True)
        return failed

    def tick(self) -> None:
        """Commits what was taken since the last tick, shows what is due and
        now and then the progress."""
        assert self._sources, "a tick outside run"
        now = self.clock()
        for source in self._sources:
            if source.pending:
                source.commit()
            source.emit(now)
        if self.progress is not None and time.monotonic() - self._progress_at >= self.progress_seconds:
            self._progress_at = time.monotonic()
            self.progress()

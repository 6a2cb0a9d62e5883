# SPDX-License-Identifier: MIT
"""Fetching a span of spots from a ClickHouse archive over HTTP, window by window.

The public server answers a query with a limited number of rows and asks for
restraint, so a span goes out as time windows, one request at a time with a
pause between them. Every query asks for at most ``limit`` rows; a window
that comes back with that many may have been cut, so it is split in two and
both halves are fetched again, down to a single second. A request that fails
(no connection, no whole answer in time, a server error, a result cut short)
is tried again after a growing pause, a bounded number of times; then
``FetchError`` says why, and what was fetched before stays written.

Every byte of a server is untrusted. A request has ``timeout`` seconds in
all, from connecting to the last byte; its result may take at most
``BYTES_PER_ROW`` bytes a row asked for; and the result is checked as it
arrives and spooled (to disk once it is large), so memory stays flat
whatever a server sends. A redirect is followed only on the server the
user named (scheme, host and port): rows from elsewhere would be stored as
this server's. A user and password in the URL go as basic authentication.

The results are written to one file in the query's format (the header once,
then the rows of every window in time order), which the ClickHouse spot
reader reads like any file of query results. The same spots give the same
bytes however the span was cut.
"""

from __future__ import annotations

import contextlib
import shutil
import tempfile
import time
from dataclasses import dataclass, field
from typing import BinaryIO, Callable, Iterable, Iterator, Optional, Sequence, Union

from .frame_slots import FrameSlots
from .http import RequestFailed, http_get
from .result import BYTES_PER_ROW, HEADER, Result, result_bytes
from .sql import spots_query
from .url import checked_url, request_url

DEFAULT_URL = "https://db1.wspr.live/"
DEFAULT_LIMIT = 50_000                        # rows a query asks for; the public server gives about 100 000
# Rows one request may ask for: far beyond what a server gives in one
# answer, and a bound on the bytes it may send (MOST_ROWS * BYTES_PER_ROW).
MOST_ROWS = 10_000_000
DEFAULT_WINDOW_SECONDS = 6 * 3600
DEFAULT_PAUSE_SECONDS = 1.0
DEFAULT_RETRIES = 4
DEFAULT_BACKOFF_SECONDS = 2.0
DEFAULT_TIMEOUT_SECONDS = 120.0
_SPOOL_IN_MEMORY = 1 << 20                   # a larger result waits on disk


class FetchError(Exception):
    """A window that could not be fetched: its span, why, and how often its
    request was tried (0 when no request could help)."""

    def __init__(self, since: int, until: int, reason: str, attempts: int,
                 retry_after: Optional[float] = None) -> None:
        tried = f" (tried {attempts} times)" if attempts else ""
        super().__init__(f"spots of {since} ... {until}: {reason}{tried}")
        self.since = since
        self.until = until
        self.reason = reason
        self.attempts = attempts
        self.retry_after = retry_after          # what the server asked for, if anything
        self.stats = FetchStats()             # of the fetch it ended


@dataclass
class FetchStats:
    requests: int = 0                        # requests sent, tries again among them
    retries: int = 0
    windows: int = 0                         # windows fetched whole
    splits: int = 0                          # windows that came back full and were split
    rows: int = 0                            # rows written
    bytes: int = 0                           # bytes received, of every request


#: The network: the reply of a GET, given the URL and the seconds it may take
#: in all; the body, or its chunks as they arrive (with ``length``, the size
#: announced, and ``close``, called once the chunks are read or left).
Get = Callable[[str, float], Union[bytes, Iterable[bytes]]]

@dataclass
class Fetcher:
    """Fetches spans of one archive; ``get`` and ``sleep`` are the network and the clock."""

    url: str
    table: str
    band: Optional[int]
    limit: int = DEFAULT_LIMIT
    window_seconds: int = DEFAULT_WINDOW_SECONDS
    pause_seconds: float = DEFAULT_PAUSE_SECONDS
    retries: int = DEFAULT_RETRIES
    backoff_seconds: float = DEFAULT_BACKOFF_SECONDS
    timeout_seconds: float = DEFAULT_TIMEOUT_SECONDS
    frames_only: bool = True
    slots: Sequence[FrameSlots] = ()                # only spots some of these schemas can use
    get: Get = http_get
    sleep: Callable[[float], None] = time.sleep
    progress: Optional[Callable[[int, int, int], None]] = None   # (since, until, rows) of each window
    stats: FetchStats = field(default_factory=lambda: FetchStats(), init=False)  # of the latest fetch

    def fetch(self, since: int, until: int, out: BinaryIO) -> FetchStats:
        """Writes the spots of [since, until) to ``out``: the header once,
        then the rows. Raises FetchError, with what came before written."""
        stats = self.stats = FetchStats()
        try:
            return self._fetch(since, until, out, stats)
        except FetchError as error:
            error.stats = stats
            raise

    def _fetch(self, since: int, until: int, out: BinaryIO, stats: FetchStats) -> FetchStats:
        url = checked_url(self.url)
        # Build the first query before anything goes out, so that a bad value fails first.
        spots_query(self.table, since, until, self.band, self.limit, frames_only=self.frames_only, slots=self.slots)
        pending = [(start, min(start + self.window_seconds, until))
                   for start in range(since, until, self.window_seconds)]
        pending.reverse()
        header_written = False
        while pending:
            start, end = pending.pop()
            with self._request(url, start, end, stats) as (rows, spool):
                if rows >= self.limit:
                    if end - start <= 1:
                        raise FetchError(start, end, f"more than {self.limit} spots in one second; "
                                         "raise the limit", stats.requests)
                    middle = start + (end - start) // 2
                    pending += [(middle, end), (start, middle)]
                    stats.splits += 1
                    continue
                if not header_written:
                    out.write(HEADER)
                    header_written = True
                spool.seek(0)
                shutil.copyfileobj(spool, out)
            out.flush()
            stats.windows += 1
            stats.rows += rows
            if self.progress is not None:
                self.progress(start, end, rows)
        if not header_written:
            out.write(HEADER)
        return stats

    @contextlib.contextmanager
    def _request(self, base: str, start: int, end: int, stats: FetchStats) -> Iterator[tuple[int, BinaryIO]]:
        """The rows of a window: how many, and a file of them (after the header)."""
        url = request_url(base, spots_query(self.table, start, end, self.band, self.limit,
                                            frames_only=self.frames_only, slots=self.slots))
        attempt = 0
        while True:
            if stats.requests:
                self.sleep(self.pause_seconds)
            stats.requests += 1
            attempt += 1
            with tempfile.SpooledTemporaryFile(_SPOOL_IN_MEMORY) as spool:
                try:
                    rows = self._receive(url, spool, stats)  # type: ignore[arg-type]
                except RequestFailed as failure:
                    if not failure.transient or attempt > self.retries:
                        raise FetchError(start, end, failure.reason, attempt, failure.retry_after) from None
                    asked = failure.retry_after or 0.0
                else:
                    yield rows, spool  # type: ignore[misc]
                    return
            stats.retries += 1
            # A server that says how long to leave it alone is left that long.
            self.sleep(max(self.backoff_seconds * 2 ** (attempt - 1), asked))

    def _receive(self, url: str, spool: BinaryIO, stats: FetchStats) -> int:
        """The rows of one request, checked as they arrive and spooled; at
        most ``limit`` of them (a full window is split whatever follows)."""
        most = result_bytes(self.limit)
        reply = self.get(url, self.timeout_seconds)
        try:
            length = getattr(reply, "length", None)
            if length is not None and length > most:
                raise RequestFailed(f"the result would take {length} bytes, more than {most} "
                              f"({BYTES_PER_ROW} a row asked for)", False)
            result = Result(spool, self.limit)
            for chunk in [reply] if isinstance(reply, bytes) else reply:
                stats.bytes += len(chunk)
                result.take(chunk)
                if result.full:
                    return result.rows
            result.end()
            return result.rows
        finally:
            close = getattr(reply, "close", None)
            if close is not None:
                close()

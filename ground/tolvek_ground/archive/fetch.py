# SPDX-License-Identifier: MIT
"""Fetching a span of spots from a ClickHouse archive over HTTP, window by window.

The public server answers a query with a limited number of rows and asks for
restraint, so a span goes out as time windows, one request at a time with a
pause between them. Every query asks for at most ``limit`` rows; a window
that comes back with that many may have been cut, so it is split in two and
both halves are fetched again, down to a single second. A request that fails
(no connection, a timeout, a server error, a result cut short) is tried again
after a growing pause, a bounded number of times; then ``FetchError`` says
why, and what was fetched before stays written.

The results are written to one file in the query's format (the header once,
then the rows of every window in time order), which the ClickHouse spot
reader reads like any file of query results. The same spots give the same
bytes however the span was cut.
"""

from __future__ import annotations

import http.client
import ipaddress
import re
import socket
import time
import urllib.error
import urllib.parse
import urllib.request
from dataclasses import dataclass, field
from typing import BinaryIO, Callable, Optional

from .sql import COLUMNS, spots_query

DEFAULT_URL = "https://db1.wspr.live/"
DEFAULT_LIMIT = 50_000                        # rows a query asks for; the public server gives about 100 000
DEFAULT_WINDOW_SECONDS = 6 * 3600
DEFAULT_PAUSE_SECONDS = 1.0
DEFAULT_RETRIES = 4
DEFAULT_BACKOFF_SECONDS = 2.0
DEFAULT_TIMEOUT_SECONDS = 120.0
USER_AGENT = "tolvek-ground"

_HEADER = ("\t".join(COLUMNS) + "\n").encode("ascii")
# A row begins with its time in Unix seconds (TSV writes a newline inside a
# string as \n, so a row is one line); anything else after the header (an
# error the server wrote into a result it had begun) means the result was cut.
_NOT_A_ROW = re.compile(rb"\n(?![0-9]+\t|\Z)")
# Statuses worth another try: the server is busy or failing, not refusing the query.
_TRANSIENT = frozenset((408, 425, 429, 500, 502, 503, 504))
_LABEL = re.compile(r"[A-Za-z0-9_-]{1,63}\Z")
_PASSWORD_PARAMETER = re.compile(r"(?i)([?&;]password=)[^&#]*")


class UrlError(ValueError):
    """A URL the station does not send queries to."""


class FetchError(Exception):
    """A window that could not be fetched: its span, why, and how often its
    request was tried (0 when no request could help)."""

    def __init__(self, since: int, until: int, reason: str, attempts: int) -> None:
        tried = f" (tried {attempts} times)" if attempts else ""
        super().__init__(f"spots of {since} ... {until}: {reason}{tried}")
        self.since = since
        self.until = until
        self.reason = reason
        self.attempts = attempts
        self.stats = FetchStats()             # of the fetch it ended


class _Failed(Exception):
    def __init__(self, reason: str, transient: bool) -> None:
        super().__init__(reason)
        self.reason = reason
        self.transient = transient


def checked_url(text: str) -> str:
    """The URL as it is sent: http or https, its host name in IDNA (ASCII)
    form, ASCII elsewhere, and no ``query`` parameter of its own; ``UrlError``
    for any URL the HTTP layer could not send."""
    if any(ord(ch) <= 32 or ord(ch) == 127 for ch in text):
        raise UrlError("a URL has no blanks or control characters")
    try:
        parts = urllib.parse.urlsplit(text)
        port = parts.port
    except ValueError as error:
        raise UrlError(f"not a URL: {error}") from None
    if parts.scheme not in ("http", "https"):
        raise UrlError("the URL must be http:// or https://")
    if not parts.hostname:
        raise UrlError("the URL names no host")
    bracketed = parts.netloc.rpartition("@")[2].startswith("[")
    host = _ipv6_host(parts.hostname) if bracketed else _host_name(parts.hostname)
    if port == 0:
        raise UrlError("port 0 takes no connections")
    userinfo, at, _ = parts.netloc.rpartition("@")
    # The request line and headers are ASCII: only the host has an encoding of its own.
    if not (userinfo + parts.path + parts.query + parts.fragment).isascii():
        raise UrlError("outside the host name a URL is ASCII; percent-encode other characters")
    if ":" in urllib.parse.unquote(parts.username or ""):
        raise UrlError("a user name cannot hold ':'")
    if parts.fragment or "query" in urllib.parse.parse_qs(parts.query, keep_blank_values=True):
        raise UrlError("the URL may not carry a query or fragment of its own")
    netloc = userinfo + at + (f"[{host}]" if bracketed else host) + ("" if port is None else f":{port}")
    return urllib.parse.urlunsplit((parts.scheme, netloc, parts.path, parts.query, ""))


def _host_name(name: str) -> str:
    try:
        encoded = name.encode("idna").decode("ascii")
    except UnicodeError as error:
        raise UrlError(f"the host name has no IDNA form: {error}") from None
    # A name resolves only with labels of 1 ... 63 name characters, 253 in all.
    labels = encoded[:-1] if encoded.endswith(".") else encoded
    if len(labels) > 253:
        raise UrlError("the host name is longer than 253 characters")
    if not all(_LABEL.match(label) for label in labels.split(".")):
        raise UrlError("the host name is not labels of 1 to 63 letters, digits, - or _")
    return encoded


def _ipv6_host(address: str) -> str:
    try:
        ipaddress.IPv6Address(address)
    except ValueError:
        raise UrlError("a host in brackets must be an IPv6 address") from None
    if "%" in address:
        raise UrlError("an IPv6 address with a zone cannot be sent")
    return address


def without_credentials(text: str) -> str:
    """The text of a URL, as far as it is one, with its user information
    and password parameters masked, for messages."""
    scheme, slashes, rest = text.partition("//")
    if not slashes:
        return text
    end = min([at for at in (rest.find(mark) for mark in "/?#") if at >= 0] + [len(rest)])
    authority = rest[:end]
    if "@" in authority:
        authority = "***@" + authority.rpartition("@")[2]
    return scheme + slashes + authority + _PASSWORD_PARAMETER.sub(r"\1***", rest[end:])


def request_url(url: str, sql: str) -> str:
    """The GET request of a query: the URL with the query as its ``query`` parameter."""
    parts = urllib.parse.urlsplit(url)
    query = (parts.query + "&" if parts.query else "") + urllib.parse.urlencode({"query": sql})
    return urllib.parse.urlunsplit((parts.scheme, parts.netloc, parts.path or "/", query, ""))


def http_get(url: str, timeout: float) -> bytes:
    """The body of a successful GET; ``_Failed`` for anything else."""
    request = urllib.request.Request(url, headers={"User-Agent": USER_AGENT})
    try:
        with urllib.request.urlopen(request, timeout=timeout) as reply:
            body = reply.read()
            length = reply.headers.get("Content-Length")
    except urllib.error.HTTPError as error:
        try:
            text = error.read(2000).decode("utf-8", "replace")
        except (OSError, http.client.HTTPException):
            text = ""
        first = text.strip().split("\n")[0][:300]
        raise _Failed(f"HTTP {error.code}: {first}" if first else f"HTTP {error.code}",
                      error.code in _TRANSIENT) from None
    except (urllib.error.URLError, OSError, http.client.HTTPException, socket.timeout) as error:
        reason = getattr(error, "reason", None) or error
        raise _Failed(f"no answer: {reason}", True) from None
    if length is not None and length.isdigit() and int(length) != len(body):
        raise _Failed("the result was cut short", True)
    return body


def _rows(body: bytes) -> int:
    """How many rows a result holds; ``_Failed`` if it is not a whole one."""
    if not body.startswith(_HEADER):
        raise _Failed("the result does not begin with the columns asked for", True)
    if not body.endswith(b"\n"):
        raise _Failed("the result was cut short", True)
    if _NOT_A_ROW.search(body, len(_HEADER) - 1):
        raise _Failed("the result was cut short by an error", True)
    return body.count(b"\n") - 1


@dataclass
class FetchStats:
    requests: int = 0                        # requests sent, tries again among them
    retries: int = 0
    windows: int = 0                         # windows fetched whole
    splits: int = 0                          # windows that came back full and were split
    rows: int = 0                            # rows written
    bytes: int = 0                           # bytes received, of every request


Get = Callable[[str, float], bytes]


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
        spots_query(self.table, since, until, self.band, self.limit, frames_only=self.frames_only)
        pending = [(start, min(start + self.window_seconds, until))
                   for start in range(since, until, self.window_seconds)]
        pending.reverse()
        header_written = False
        while pending:
            start, end = pending.pop()
            body, rows = self._request(url, start, end, stats)
            if rows >= self.limit:
                if end - start <= 1:
                    raise FetchError(start, end, f"more than {self.limit} spots in one second; "
                                     "raise the limit", stats.requests)
                middle = start + (end - start) // 2
                pending += [(middle, end), (start, middle)]
                stats.splits += 1
                continue
            if not header_written:
                out.write(_HEADER)
                header_written = True
            out.write(body[len(_HEADER):])
            out.flush()
            stats.windows += 1
            stats.rows += rows
            if self.progress is not None:
                self.progress(start, end, rows)
        if not header_written:
            out.write(_HEADER)
        return stats

    def _request(self, base: str, start: int, end: int, stats: FetchStats) -> tuple[bytes, int]:
        url = request_url(base, spots_query(self.table, start, end, self.band, self.limit,
                                                frames_only=self.frames_only))
        attempt = 0
        while True:
            if stats.requests:
                self.sleep(self.pause_seconds)
            stats.requests += 1
            attempt += 1
            try:
                body = self.get(url, self.timeout_seconds)
                stats.bytes += len(body)
                return body, _rows(body)
            except _Failed as failure:
                if not failure.transient or attempt > self.retries:
                    raise FetchError(start, end, failure.reason, attempt) from None
                stats.retries += 1
                self.sleep(self.backoff_seconds * 2 ** (attempt - 1))


__all__ = ["DEFAULT_URL", "FetchError", "FetchStats", "Fetcher", "UrlError", "checked_url", "http_get",
           "request_url", "without_credentials"]

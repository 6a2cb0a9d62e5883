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

import base64
import contextlib
import http.client
import io
import ipaddress
import re
import shutil
import socket
import ssl
import tempfile
import threading
import time
import urllib.parse
from dataclasses import dataclass, field
from typing import BinaryIO, Callable, Iterable, Iterator, Optional, Union

from .sql import COLUMNS, spots_query

DEFAULT_URL = "https://db1.wspr.live/"
DEFAULT_LIMIT = 50_000                        # rows a query asks for; the public server gives about 100 000
DEFAULT_WINDOW_SECONDS = 6 * 3600
DEFAULT_PAUSE_SECONDS = 1.0
DEFAULT_RETRIES = 4
DEFAULT_BACKOFF_SECONDS = 2.0
DEFAULT_TIMEOUT_SECONDS = 120.0
USER_AGENT = "tolvek-ground"
#: The bytes a result may take for each row asked for. A row of ours takes
#: about 60 (TSV escapes at most double a string); a result running past
#: this is no result of our query, and its reading stops there.
BYTES_PER_ROW = 512

_HEADER = ("\t".join(COLUMNS) + "\n").encode("ascii")
_DIGITS = re.compile(rb"[0-9]*")
_LENGTH = re.compile(r"[0-9]+\Z")
# Statuses worth another try: the server is busy or failing, not refusing the query.
_TRANSIENT = frozenset((408, 425, 429, 500, 502, 503, 504))
_LABEL = re.compile(r"[A-Za-z0-9_-]{1,63}\Z")
_PASSWORD_PARAMETER = re.compile(r"(?i)([?&;]password=)[^&#]*")
_REDIRECTS = frozenset((301, 302, 303, 307, 308))
MAX_REDIRECTS = 3                            # on the same server
_READ_BYTES = 1 << 16
_SPOOL_IN_MEMORY = 1 << 20                   # a larger result waits on disk


def result_bytes(limit: int) -> int:
    """The most bytes a result of at most ``limit`` rows may take."""
    return len(_HEADER) + limit * BYTES_PER_ROW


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


class _Deadline:
    """The end of a request's time."""

    def __init__(self, seconds: float) -> None:
        self.seconds = seconds
        self._end = time.monotonic() + seconds

    def left(self) -> float:
        """The seconds left; ``TimeoutError`` once none are."""
        left = self._end - time.monotonic()
        if left <= 0:
            raise TimeoutError("the request's time is up")
        return left


class _DeadlineReader(io.RawIOBase):
    """A socket's bytes, each read waiting at most until the deadline: a
    server sending a byte at a time gets no new timeout with each."""

    def __init__(self, sock: socket.socket, deadline: _Deadline) -> None:
        super().__init__()
        self._sock = sock
        self._deadline = deadline

    def readable(self) -> bool:
        return True

    def readinto(self, buffer: "bytearray | memoryview") -> int:  # type: ignore[override]
        self._sock.settimeout(self._deadline.left())
        return self._sock.recv_into(buffer)


class _DeadlineSocket:
    """A connected socket as http.client uses it, every read and write
    bounded by the deadline (the status line, headers and chunk sizes too)."""

    def __init__(self, sock: socket.socket, deadline: _Deadline) -> None:
        self._sock = sock
        self._deadline = deadline

    def makefile(self, mode: str = "rb", *args: object, **kwargs: object) -> io.BufferedReader:
        return io.BufferedReader(_DeadlineReader(self._sock, self._deadline))

    def sendall(self, data: bytes) -> None:
        self._sock.settimeout(self._deadline.left())
        self._sock.sendall(data)

    def close(self) -> None:
        # http.client closes its socket once the reply has begun when the
        # server will close after it; the reply still reads it, so the socket
        # is closed with the request (_Connection.end).
        pass


_tls_context: Optional[ssl.SSLContext] = None


def _tls() -> ssl.SSLContext:
    global _tls_context
    if _tls_context is None:
        _tls_context = ssl.create_default_context()
    return _tls_context


def _lookup(host: str, port: int) -> "list | Exception":
    try:
        return socket.getaddrinfo(host, port, type=socket.SOCK_STREAM)
    except (OSError, UnicodeError) as error:
        return error


def _addresses(host: str, port: int, deadline: _Deadline) -> list:
    try:
        ipaddress.ip_address(host)
    except ValueError:
        pass
    else:
        return socket.getaddrinfo(host, port, type=socket.SOCK_STREAM)
    # The system's resolver keeps timeouts of its own, longer than a request
    # may take: it looks the name up in a thread, left behind if it overruns.
    found: list = []
    lookup = threading.Thread(target=lambda: found.append(_lookup(host, port)), daemon=True)
    lookup.start()
    lookup.join(deadline.left())
    if not found:
        raise TimeoutError("the host name was not looked up in time")
    if isinstance(found[0], Exception):
        raise found[0]
    return found[0]


def _connect(scheme: str, host: str, port: int, deadline: _Deadline) -> socket.socket:
    last: OSError = OSError(f"{host} has no address")
    for family, kind, protocol, _, address in _addresses(host, port, deadline):
        sock = socket.socket(family, kind, protocol)
        try:
            sock.settimeout(deadline.left())
            sock.connect(address)
            if scheme == "https":
                # The handshake as a whole waits at most the timeout set before it.
                sock.settimeout(deadline.left())
                sock = _tls().wrap_socket(sock, server_hostname=host)
            return sock
        except TimeoutError:
            sock.close()
            raise
        except OSError as error:
            sock.close()
            last = error
    raise last


class _Connection(http.client.HTTPConnection):
    """One request's connection, within its deadline."""

    def __init__(self, scheme: str, host: str, port: int, deadline: _Deadline) -> None:
        super().__init__(host, port)
        self.default_port = 443 if scheme == "https" else 80  # the Host header names other ports only
        self._scheme = scheme
        self._deadline = deadline
        self._raw: Optional[socket.socket] = None

    def connect(self) -> None:
        self._raw = _connect(self._scheme, self.host, self.port, self._deadline)
        self.sock = _DeadlineSocket(self._raw, self._deadline)  # type: ignore[assignment]

    def end(self) -> None:
        self.close()
        if self._raw is not None:
            self._raw.close()


def _failure(error: Exception, deadline: _Deadline) -> _Failed:
    """The ``_Failed`` of an exception from the network."""
    if isinstance(error, TimeoutError):
        return _Failed(f"no whole answer within {deadline.seconds:g} seconds", True)
    if isinstance(error, http.client.IncompleteRead):
        return _Failed("the result was cut short", True)
    # A bad status line is quoted whole in its exception: the server's text, as long as it likes.
    text = str(error)[:300]
    if isinstance(error, (OSError, http.client.HTTPException)):
        return _Failed(f"no answer: {text}", True)
    return _Failed(f"the request cannot be sent: {text}", False)


class _Reply:
    """A body as it arrives, within the request's deadline; ``length`` is
    the Content-Length, None when the server announced none."""

    def __init__(self, connection: _Connection, response: http.client.HTTPResponse, deadline: _Deadline,
                 length: Optional[int]) -> None:
        self._connection = connection
        self._response = response
        self._deadline = deadline
        self.length = length

    def __iter__(self) -> Iterator[bytes]:
        while True:
            try:
                chunk = self._response.read1(_READ_BYTES)
            except Exception as error:  # noqa: BLE001 - every fault of the network is a failure
                raise _failure(error, self._deadline) from None
            if not chunk:
                break
            yield chunk
        if self._response.length:
            raise _Failed("the result was cut short", True)  # fewer bytes than its Content-Length

    def close(self) -> None:
        self._response.close()
        self._connection.end()


def _content_length(response: http.client.HTTPResponse) -> Optional[int]:
    values = response.headers.get_all("Content-Length") or []
    if response.chunked or not values:
        return None
    if len(set(value.strip() for value in values)) != 1 or not _LENGTH.match(values[0].strip()):
        raise _Failed("the reply's Content-Length is no length", True)
    return int(values[0])


def _status_failure(response: http.client.HTTPResponse) -> _Failed:
    try:
        text = response.read(2000).decode("utf-8", "replace")
    except (OSError, http.client.HTTPException):
        text = ""
    first = text.strip().split("\n")[0][:300]
    status = response.status
    return _Failed(f"HTTP {status}: {first}" if first else f"HTTP {status}", status in _TRANSIENT)


def _authorization(parts: urllib.parse.SplitResult) -> dict[str, str]:
    """The URL's user and password as HTTP basic authentication, which
    ClickHouse's HTTP interface takes; nothing when the URL names no user."""
    if "@" not in parts.netloc:
        return {}
    user = urllib.parse.unquote(parts.username or "")
    password = urllib.parse.unquote(parts.password or "")
    token = base64.b64encode(f"{user}:{password}".encode("utf-8")).decode("ascii")
    return {"Authorization": f"Basic {token}"}


def _origin(parts: urllib.parse.SplitResult) -> tuple[str, str, int]:
    """Scheme, host and port: whom a request goes to."""
    return parts.scheme, parts.hostname or "", parts.port or (443 if parts.scheme == "https" else 80)


def _redirected(url: str, response: http.client.HTTPResponse, origin: tuple[str, str, int]) -> str:
    """The URL a redirect sends the request to, if it stays with the server
    the user named; ``_Failed`` (no try again helps) if not."""
    status = response.status
    location = (response.getheader("Location") or "").strip()
    if not location:
        raise _Failed(f"HTTP {status} without a Location", False)
    try:
        target = urllib.parse.urljoin(url, location)
        parts = urllib.parse.urlsplit(target)
        to = _origin(parts)
    except ValueError:
        raise _Failed(f"HTTP {status} to no URL", False) from None
    if not target.isascii() or any(ord(ch) <= 32 or ord(ch) == 127 for ch in target):
        raise _Failed(f"HTTP {status} to a URL that cannot be sent", False)
    if to != origin:
        # Another server would get the query, and its rows would be stored as this one's.
        where = f"{to[0]}://{parts.netloc.rpartition('@')[2][:100]}"
        raise _Failed(f"HTTP {status} to another server ({where}), not followed", False)
    return target


def http_get(url: str, timeout: float) -> _Reply:
    """The reply of a successful GET, its body to come in chunks; all of it,
    from connecting to the body's last byte, within ``timeout`` seconds of
    the call. Redirects are followed a few times on the same server (scheme,
    host and port); the URL's user and password go as basic authentication.
    ``_Failed`` for anything else."""
    deadline = _Deadline(timeout)
    parts = urllib.parse.urlsplit(url)
    origin = _origin(parts)
    headers = {"User-Agent": USER_AGENT, "Connection": "close", **_authorization(parts)}
    for _ in range(MAX_REDIRECTS + 1):
        connection = _Connection(*origin, deadline)
        try:
            try:
                target = urllib.parse.urlunsplit(("", "", parts.path or "/", parts.query, ""))
                connection.request("GET", target, headers=headers)
                response = connection.getresponse()
                if response.status in _REDIRECTS:
                    url = _redirected(url, response, origin)
                    parts = urllib.parse.urlsplit(url)
                    connection.end()
                    continue
                if response.status != 200:
                    raise _status_failure(response)
                return _Reply(connection, response, deadline, _content_length(response))
            except _Failed:
                raise
            except Exception as error:  # noqa: BLE001 - every fault of the network is a failure
                raise _failure(error, deadline) from None
        except BaseException:
            connection.end()
            raise
    raise _Failed(f"redirected more than {MAX_REDIRECTS} times", False)


class _Result:
    """A result checked as it arrives, its rows spooled: the header first,
    then whole rows, each beginning with its time in Unix seconds (TSV writes
    a newline inside a string as \\n, so a row is one line). Anything else
    after the header (an error the server wrote into a result it had begun)
    means the result was cut. Once ``limit`` rows have come it is ``full``,
    and what follows is not looked at: a full window is split anyway."""

    _ROW_START, _TIME, _ROW = range(3)

    def __init__(self, spool: BinaryIO, limit: int) -> None:
        self.rows = 0
        self.full = False
        self._spool = spool
        self._limit = limit
        self._most = result_bytes(limit)
        self._size = 0
        self._header = b""                   # as much of the header as has come
        self._state = self._ROW_START

    def take(self, chunk: bytes) -> None:
        room = max(self._most - self._size, 0)
        self._size += len(chunk)
        self._check(chunk if len(chunk) <= room else chunk[:room])
        if self._size > self._most and not self.full:
            raise _Failed(f"the result runs past {self._most} bytes, {BYTES_PER_ROW} a row asked for", False)

    def _check(self, chunk: bytes) -> None:
        if self.full:
            return
        if len(self._header) < len(_HEADER):
            missing = len(_HEADER) - len(self._header)
            self._header += chunk[:missing]
            if not _HEADER.startswith(self._header):
                raise _Failed("the result does not begin with the columns asked for", True)
            chunk = chunk[missing:]
        if not chunk:
            return
        self._spool.write(chunk)
        at, end = 0, len(chunk)
        while at < end:
            if self._state == self._ROW:
                newline = chunk.find(b"\n", at)
                if newline < 0:
                    return
                self.rows += 1
                self._state = self._ROW_START
                at = newline + 1
                if self.rows >= self._limit:
                    self.full = True
                    return
                continue
            digits = _DIGITS.match(chunk, at).end()  # type: ignore[union-attr]
            if digits > at:
                self._state = self._TIME
            if digits == end:
                return
            if chunk[digits] != 0x09 or self._state != self._TIME:
                raise _Failed("the result was cut short by an error", True)
            self._state = self._ROW
            at = digits + 1

    def end(self) -> None:
        if len(self._header) < len(_HEADER):
            raise _Failed("the result does not begin with the columns asked for", True)
        if self._state != self._ROW_START:
            raise _Failed("the result was cut short", True)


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
                    out.write(_HEADER)
                    header_written = True
                spool.seek(0)
                shutil.copyfileobj(spool, out)
            out.flush()
            stats.windows += 1
            stats.rows += rows
            if self.progress is not None:
                self.progress(start, end, rows)
        if not header_written:
            out.write(_HEADER)
        return stats

    @contextlib.contextmanager
    def _request(self, base: str, start: int, end: int, stats: FetchStats) -> Iterator[tuple[int, BinaryIO]]:
        """The rows of a window: how many, and a file of them (after the header)."""
        url = request_url(base, spots_query(self.table, start, end, self.band, self.limit,
                                            frames_only=self.frames_only))
        attempt = 0
        while True:
            if stats.requests:
                self.sleep(self.pause_seconds)
            stats.requests += 1
            attempt += 1
            with tempfile.SpooledTemporaryFile(_SPOOL_IN_MEMORY) as spool:
                try:
                    rows = self._receive(url, spool, stats)  # type: ignore[arg-type]
                except _Failed as failure:
                    if not failure.transient or attempt > self.retries:
                        raise FetchError(start, end, failure.reason, attempt) from None
                else:
                    yield rows, spool  # type: ignore[misc]
                    return
            stats.retries += 1
            self.sleep(self.backoff_seconds * 2 ** (attempt - 1))

    def _receive(self, url: str, spool: BinaryIO, stats: FetchStats) -> int:
        """The rows of one request, checked as they arrive and spooled; at
        most ``limit`` of them (a full window is split whatever follows)."""
        most = result_bytes(self.limit)
        reply = self.get(url, self.timeout_seconds)
        try:
            length = getattr(reply, "length", None)
            if length is not None and length > most:
                raise _Failed(f"the result would take {length} bytes, more than {most} "
                              f"({BYTES_PER_ROW} a row asked for)", False)
            result = _Result(spool, self.limit)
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


__all__ = ["BYTES_PER_ROW", "DEFAULT_URL", "FetchError", "FetchStats", "Fetcher", "UrlError", "checked_url", "http_get",
           "request_url", "result_bytes", "without_credentials"]

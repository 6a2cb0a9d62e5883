# SPDX-License-Identifier: MIT
"""One HTTP GET of a query, bounded in time and read as it arrives; and one
request carrying a body (SondeHub's uploads), bounded the same way.

A request has ``timeout`` seconds in all, from looking up the host to the
last byte; every read waits only for the time left. A redirect is followed
only on the server the user named (scheme, host and port): rows from
elsewhere would be stored as this server's. A failure says whether another
try may help (``RequestFailed.transient``).
"""

from __future__ import annotations

import base64
import email.utils
import http.client
import io
import ipaddress
import re
import socket
import ssl
import threading
import time
import urllib.parse
from typing import Iterator, NamedTuple, Optional

from .. import __version__

USER_AGENT = f"tolvek-ground/{__version__}"
_LENGTH = re.compile(r"[0-9]+\Z")
# Statuses worth another try: the server is busy or failing, not refusing the query.
_TRANSIENT = frozenset((408, 425, 429, 500, 502, 503, 504))
_REDIRECTS = frozenset((301, 302, 303, 307, 308))
MAX_REDIRECTS = 3                            # on the same server
_READ_BYTES = 1 << 16
# The longest wait a server's Retry-After is taken at.
MOST_RETRY_AFTER_SECONDS = 86_400.0


class RequestFailed(Exception):
    """A request that gave no whole answer; ``transient``: another try may
    help; ``retry_after``: the seconds the server asked to be left alone
    (its Retry-After), None where it asked nothing."""
    def __init__(self, reason: str, transient: bool, retry_after: Optional[float] = None) -> None:
        super().__init__(reason)
        self.reason = reason
        self.transient = transient
        self.retry_after = retry_after


def retry_after(value: Optional[str], now: float) -> Optional[float]:
    """The seconds a Retry-After header asks for (a number of seconds or an
    HTTP date), at most a day; None for none or one that is neither."""
    text = (value or "").strip()
    if not text:
        return None
    if text.isascii() and text.isdigit():
        seconds = float(text[:12])
    else:
        try:
            when = email.utils.parsedate_to_datetime(text)
        except (TypeError, ValueError, IndexError, OverflowError):
            return None
        if when is None or when.tzinfo is None:
            return None
        seconds = when.timestamp() - now
    return min(max(seconds, 0.0), MOST_RETRY_AFTER_SECONDS)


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


class _HeadReader(io.BufferedReader):
    """The reply's bytes, its head (status line and headers) checked whole:
    a connection closed inside it (``HTTP/1.1 200 O``, or before the blank
    line that ends the headers) is a reply cut short, which http.client
    would take as a whole one."""

    def __init__(self, raw: io.RawIOBase) -> None:
        super().__init__(raw)
        self._in_head = True

    def readline(self, limit: "int | None" = -1) -> bytes:  # type: ignore[override]
        line = super().readline(-1 if limit is None else limit)
        if self._in_head:
            if line in (b"\r\n", b"\n"):
                self._in_head = False
            elif not line.endswith(b"\n") and (limit is None or limit < 0 or len(line) < limit):
                raise http.client.IncompleteRead(line)
        return line


class _DeadlineSocket:
    """A connected socket as http.client uses it, every read and write
    bounded by the deadline (the status line, headers and chunk sizes too)."""

    def __init__(self, sock: socket.socket, deadline: _Deadline) -> None:
        self._sock = sock
        self._deadline = deadline

    def makefile(self, mode: str = "rb", *args: object, **kwargs: object) -> io.BufferedReader:
        return _HeadReader(_DeadlineReader(self._sock, self._deadline))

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


def _failure(error: Exception, deadline: _Deadline) -> RequestFailed:
    """The ``_Failed`` of an exception from the network."""
    if isinstance(error, TimeoutError):
        return RequestFailed(f"no whole answer within {deadline.seconds:g} seconds", True)
    if isinstance(error, http.client.IncompleteRead):
        return RequestFailed("the result was cut short", True)
    # A bad status line is quoted whole in its exception: the server's text, as long as it likes.
    text = str(error)[:300]
    if isinstance(error, (OSError, http.client.HTTPException)):
        return RequestFailed(f"no answer: {text}", True)
    return RequestFailed(f"the request cannot be sent: {text}", False)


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
            raise RequestFailed("the result was cut short", True)  # fewer bytes than its Content-Length

    def close(self) -> None:
        self._response.close()
        self._connection.end()


def _content_length(response: http.client.HTTPResponse) -> Optional[int]:
    values = response.headers.get_all("Content-Length") or []
    if response.chunked or not values:
        return None
    if len(set(value.strip() for value in values)) != 1 or not _LENGTH.match(values[0].strip()):
        raise RequestFailed("the reply's Content-Length is no length", True)
    return int(values[0])


def _status_failure(response: http.client.HTTPResponse) -> RequestFailed:
    try:
        text = response.read(2000).decode("utf-8", "replace")
    except (OSError, http.client.HTTPException):
        text = ""
    first = text.strip().split("\n")[0][:300]
    status = response.status
    wait = retry_after(response.getheader("Retry-After"), time.time()) if status in (429, 503) else None
    return RequestFailed(f"HTTP {status}: {first}" if first else f"HTTP {status}", status in _TRANSIENT, wait)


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
        raise RequestFailed(f"HTTP {status} without a Location", False)
    try:
        target = urllib.parse.urljoin(url, location)
        parts = urllib.parse.urlsplit(target)
        to = _origin(parts)
    except ValueError:
        raise RequestFailed(f"HTTP {status} to no URL", False) from None
    if not target.isascii() or any(ord(ch) <= 32 or ord(ch) == 127 for ch in target):
        raise RequestFailed(f"HTTP {status} to a URL that cannot be sent", False)
    if to != origin:
        # Another server would get the query, and its rows would be stored as this one's.
        where = f"{to[0]}://{parts.netloc.rpartition('@')[2][:100]}"
        raise RequestFailed(f"HTTP {status} to another server ({where}), not followed", False)
    return target


def http_get(url: str, timeout: float, user_agent: str = USER_AGENT) -> _Reply:
    """The reply of a successful GET, its body to come in chunks; all of it,
    from connecting to the body's last byte, within ``timeout`` seconds of
    the call. Redirects are followed a few times on the same server (scheme,
    host and port); the URL's user and password go as basic authentication.
    ``_Failed`` for anything else."""
    deadline = _Deadline(timeout)
    parts = urllib.parse.urlsplit(url)
    origin = _origin(parts)
    headers = {"User-Agent": user_agent, "Connection": "close", **_authorization(parts)}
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
            except RequestFailed:
                raise
            except Exception as error:  # noqa: BLE001 - every fault of the network is a failure
                raise _failure(error, deadline) from None
        except BaseException:
            connection.end()
            raise
    raise RequestFailed(f"redirected more than {MAX_REDIRECTS} times", False)


class Exchange(NamedTuple):
    """A request's reply: its status, headers and at most so many bytes of its body."""

    status: int
    headers: http.client.HTTPMessage
    body: bytes


def http_exchange(method: str, url: str, body: bytes, headers: dict[str, str], timeout: float,
                  most: int = 1 << 20) -> Exchange:
    """One request carrying a body and its reply, all within ``timeout``
    seconds of the call. A redirect is not followed: the body goes where it
    was sent or nowhere. ``RequestFailed`` where no whole reply came: a head
    cut short, or fewer bytes than its Content-Length."""
    deadline = _Deadline(timeout)
    parts = urllib.parse.urlsplit(url)
    connection = _Connection(*_origin(parts), deadline)
    try:
        target = urllib.parse.urlunsplit(("", "", parts.path or "/", parts.query, ""))
        connection.request(method, target, body=body, headers={"Connection": "close", **headers})
        response = connection.getresponse()
        _content_length(response)
        data = response.read(most)
        if len(data) < most and response.length:
            raise RequestFailed("the reply was cut short", True)
        return Exchange(response.status, response.headers, data)
    except RequestFailed:
        raise
    except Exception as error:  # noqa: BLE001 - every fault of the network is a failure
        raise _failure(error, deadline) from None
    finally:
        connection.end()

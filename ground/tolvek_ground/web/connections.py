# SPDX-License-Identifier: MIT
"""The server's connections, guarded: a client gets a few seconds to send a
request's head (a connection opened and left half-sent, as thousands may be,
is closed then), and no more connections are kept open than the process's
file limit leaves room for (the ones past it are closed at once, so that
the server never runs out of files to accept with). Each connection carries
one request (the app closes it after its response), so the head's time is
counted from the connection's start.
"""

from __future__ import annotations

import asyncio
import resource
import sys
from typing import Any, Callable, Optional

#: How long a client may take to send a request's head, by default.
HEAD_SECONDS = 10.0
# Files kept free of connections: the database's, the page's, the libraries'.
_SPARE_FILES = 64


def most_connections() -> int:
    soft, _ = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft == resource.RLIM_INFINITY:
        soft = 1 << 16
    return max(16, min(soft, 1 << 16) - _SPARE_FILES)


class ConnectionGuard:
    """A protocol factory wrapping aiohttp's; counts what it closed."""

    def __init__(self, factory: Callable[[], asyncio.Protocol], head_seconds: float = HEAD_SECONDS,
                 most: Optional[int] = None) -> None:
        self.factory = factory
        self.head_seconds = head_seconds
        self.most = most_connections() if most is None else most
        self.open = 0
        self.timed_out = 0              # closed for a head not sent in time
        self.turned_away = 0            # closed at once: too many open

    def __call__(self) -> asyncio.Protocol:
        return _Guarded(self)


class _Guarded(asyncio.Protocol):
    def __init__(self, guard: ConnectionGuard) -> None:
        self._guard = guard
        self._inner: Optional[Any] = None
        self._timer: Optional[asyncio.TimerHandle] = None
        self._tail = b""

    def connection_made(self, transport: asyncio.BaseTransport) -> None:
        guard = self._guard
        guard.open += 1
        if guard.open > guard.most:
            guard.turned_away += 1
            transport.abort()
            return
        self._timer = asyncio.get_running_loop().call_later(guard.head_seconds, self._late, transport)
        self._inner = guard.factory()
        self._inner.connection_made(transport)

    def _late(self, transport: asyncio.BaseTransport) -> None:
        self._timer = None
        self._guard.timed_out += 1
        transport.abort()

    def data_received(self, data: bytes) -> None:
        if self._timer is not None:
            seen = self._tail + data[:4096]
            if b"\r\n\r\n" in seen or b"\n\n" in seen:
                self._timer.cancel()
                self._timer = None
            self._tail = seen[-3:]
        if self._inner is not None:
            self._inner.data_received(data)

    def eof_received(self) -> Optional[bool]:
        return self._inner.eof_received() if self._inner is not None else None

    def connection_lost(self, exc: Optional[Exception]) -> None:
        self._guard.open -= 1
        if self._timer is not None:
            self._timer.cancel()
            self._timer = None
        if self._inner is not None:
            self._inner.connection_lost(exc)

    def pause_writing(self) -> None:
        if self._inner is not None:
            self._inner.pause_writing()

    def resume_writing(self) -> None:
        if self._inner is not None:
            self._inner.resume_writing()


class AcceptFailures:
    """The event loop's handler of errors: a failing accept (no files left,
    EMFILE) is said once, with how often it happened at the end; the loop
    waits a second and accepts again by itself. Anything else goes to the
    loop's default handler."""

    def __init__(self) -> None:
        self.count = 0

    def __call__(self, loop: asyncio.AbstractEventLoop, context: dict) -> None:
        if str(context.get("message", "")).startswith("socket.accept() out of system resource"):
            self.count += 1
            if self.count == 1:
                error = context.get("exception")
                reason = getattr(error, "strerror", None) or str(error)
                print(f"serve: cannot accept connections: {reason}; accepting again each second, "
                      "said once", file=sys.stderr, flush=True)
            return
        loop.default_exception_handler(context)

# SPDX-License-Identifier: MIT
"""Requests to SondeHub's amateur telemetry API: a gzip-compressed JSON array
of packets in one PUT, at most one request every few seconds, each bounded in
time; a request the server fails (5xx), that it asks to send later (429) or
that gets no whole answer is tried again after a wait twice as long each
time, and at least as long as the server's Retry-After. A reply is taken
only whole: a head or body cut short, or a 202 whose body is not SondeHub's
list of errors and warnings, says nothing of what was taken and is a
failed try."""

from __future__ import annotations

import email.utils
import gzip
import json
import time
from dataclasses import dataclass, field
from typing import Any, Callable, Optional, Sequence

from ..archive.http import RequestFailed, http_exchange
from .packets import SOFTWARE_NAME, SOFTWARE_VERSION
from .replies import Note, first_line, notes_of

DEFAULT_URL = "https://api.v2.sondehub.org/amateur/telemetry"
USER_AGENT = f"{SOFTWARE_NAME}/{SOFTWARE_VERSION}"
#: The least time from one request's start to the next one's.
PACE_SECONDS = 3.0
DEFAULT_RETRIES = 4
DEFAULT_BACKOFF_SECONDS = 5.0
DEFAULT_TIMEOUT_SECONDS = 30.0
# Of a reply, no more is read: a 202 echoes each packet it notes.
_REPLY_BYTES = 4 << 20
# Statuses worth another try: the server busy or failing, not refusing.
_TRY_AGAIN = frozenset((408, 425, 429))
#: The longest Retry-After waited for; a server asking more is given up on.
MOST_RETRY_AFTER_SECONDS = 900.0


class Refused(Exception):
    """The server would not take the request (400 and other 4xx): another
    try would fare no better."""

    def __init__(self, status: int, message: str) -> None:
        super().__init__(f"HTTP {status}: {message}" if message else f"HTTP {status}")
        self.status = status
        self.message = message


class Failed(Exception):
    """No answer but failures, after every try."""

    def __init__(self, reason: str, tries: int) -> None:
        super().__init__(reason)
        self.reason = reason
        self.tries = tries


class Stopped(Exception):
    """The run was asked to stop while waiting to try again."""


@dataclass
class Reply:
    status: int
    notes: list[Note] = field(default_factory=list)


def retry_after(value: Optional[str], now: Optional[float] = None) -> Optional[float]:
    """The seconds a Retry-After header asks to wait (delta-seconds or an
    HTTP date); None where it says nothing readable."""
    if value is None:
        return None
    text = value.strip()
    if text.isdigit():
        return float(min(int(text), 10**9))
    try:
        when = email.utils.parsedate_to_datetime(text)
    except (TypeError, ValueError, IndexError, OverflowError):
        return None
    if when.tzinfo is None:
        return None
    return max(0.0, when.timestamp() - (time.time() if now is None else now))


def body_of(packets: Sequence[dict[str, Any]]) -> bytes:
    return json.dumps(list(packets), separators=(",", ":"), allow_nan=False).encode("utf-8")


class Client:
    """Puts packets to ``url``, their starts ``pace_seconds`` apart at least.
    ``wait(seconds)`` sleeps and returns whether to go on (False: stop), so
    a listener's uploads end with it; ``tried`` hears of each failed try
    before the wait."""

    def __init__(self, url: str = DEFAULT_URL, *, retries: int = DEFAULT_RETRIES,
                 backoff_seconds: float = DEFAULT_BACKOFF_SECONDS, timeout_seconds: float = DEFAULT_TIMEOUT_SECONDS,
                 pace_seconds: float = PACE_SECONDS, wait: Optional[Callable[[float], bool]] = None,
                 tried: Optional[Callable[[str, float], None]] = None) -> None:
        self.url = url
        self.retries = retries
        self.backoff_seconds = backoff_seconds
        self.timeout_seconds = timeout_seconds
        self.pace_seconds = pace_seconds
        self._wait = wait or _sleep
        self._tried = tried
        self._last_start: Optional[float] = None
        self.requests = 0

    def wait(self, seconds: float) -> bool:
        """Waits as this client waits between tries: whether to go on."""
        return self._wait(seconds)

    def _paced(self, at_least: float = 0.0) -> None:
        if self._last_start is None:
            due = 0.0
        else:
            due = max(at_least, self.pace_seconds - (time.monotonic() - self._last_start))
        if due > 0 and not self._wait(due):
            raise Stopped()

    def put(self, packets: Sequence[dict[str, Any]]) -> Reply:
        """Sends the packets in one request, tried again as above. ``Refused``
        for a 4xx, ``Failed`` once every try failed, ``Stopped`` if asked to."""
        body = gzip.compress(body_of(packets), mtime=0)
        headers = {"User-Agent": USER_AGENT, "Content-Type": "application/json", "Content-Encoding": "gzip",
                   "Accept": "application/json, text/plain"}
        backoff = 0.0
        for attempt in range(self.retries + 1):
            self._paced(backoff)
            self._last_start = time.monotonic()
            self.requests += 1
            asked: Optional[float] = None
            try:
                status, reply_headers, reply = http_exchange("PUT", self.url, body, headers, self.timeout_seconds,
                                                             _REPLY_BYTES)
            except RequestFailed as failure:
                if not failure.transient:
                    raise Refused(0, failure.reason) from None
                reason = failure.reason
            else:
                notes = notes_of(reply) if status == 202 else None
                if status == 202 and notes is not None:
                    return Reply(202, notes)
                if 200 <= status < 300 and status != 202:
                    return Reply(status)
                if 300 <= status < 400:
                    # The packets go where they were sent or nowhere.
                    raise Refused(status, "a redirect, not followed")
                if 400 <= status < 500 and status not in _TRY_AGAIN:
                    raise Refused(status, first_line(reply))
                if status == 202:
                    reason = "HTTP 202 whose body is not SondeHub's list of errors and warnings"
                else:
                    text = first_line(reply)
                    reason = f"HTTP {status}: {text}" if text else f"HTTP {status}"
                    asked = retry_after(reply_headers.get("Retry-After"))
            if attempt == self.retries:
                raise Failed(reason, attempt + 1)
            if asked is not None and asked > MOST_RETRY_AFTER_SECONDS:
                raise Failed(f"{reason}, asking to wait {asked:.0f} s", attempt + 1)
            backoff = max(self.backoff_seconds * 2 ** attempt, asked or 0.0)
            if self._tried is not None:
                self._tried(reason, max(backoff, self.pace_seconds))
        raise AssertionError("unreachable")


def _sleep(seconds: float) -> bool:
    time.sleep(seconds)
    return True

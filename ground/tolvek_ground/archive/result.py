# SPDX-License-Identifier: MIT
"""A query's result, checked as it arrives: the columns asked for, whole
rows, no more bytes than its rows may take."""

from __future__ import annotations

import re
from typing import BinaryIO

from .http import RequestFailed
from .sql import COLUMNS

#: The bytes a result may take for each row asked for. A row of ours takes
#: about 60 (TSV escapes at most double a string); a result running past
#: this is no result of our query, and its reading stops there.
BYTES_PER_ROW = 512

#: The result's first line: the columns asked for, in order.
HEADER = ("\t".join(COLUMNS) + "\n").encode("ascii")
_DIGITS = re.compile(rb"[0-9]*")


def result_bytes(limit: int) -> int:
    """The most bytes a result of at most ``limit`` rows may take."""
    return len(HEADER) + limit * BYTES_PER_ROW


class Result:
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
            raise RequestFailed(f"the result runs past {self._most} bytes, {BYTES_PER_ROW} a row asked for", False)

    def _check(self, chunk: bytes) -> None:
        if self.full:
            return
        if len(self._header) < len(HEADER):
            missing = len(HEADER) - len(self._header)
            self._header += chunk[:missing]
            if not HEADER.startswith(self._header):
                raise RequestFailed("the result does not begin with the columns asked for", True)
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
                raise RequestFailed("the result was cut short by an error", True)
            self._state = self._ROW
            at = digits + 1

    def end(self) -> None:
        if len(self._header) < len(HEADER):
            raise RequestFailed("the result does not begin with the columns asked for", True)
        if self._state != self._ROW_START:
            raise RequestFailed("the result was cut short", True)

# SPDX-License-Identifier: MIT
"""Physical lines of an untrusted byte stream, each bounded in length.

Bytes are read in large blocks and cut at newlines, so memory stays bounded by
the block size however long a line is or whether the stream ends in one. A line
longer than the cap comes out as None (its content is dropped unread). Bytes
that are not UTF-8 become U+FFFD. CRLF endings are taken as LF.
"""
from __future__ import annotations

import gzip
import zlib
from typing import BinaryIO, Iterator, Optional

MAX_LINE = 4096
BLOCK = 1 << 20

# What a damaged or truncated compressed stream raises part way through.
READ_ERRORS = (OSError, EOFError, zlib.error, gzip.BadGzipFile)


class Lines:
    """Iterate for str (without its line ending) or None (a line beyond the cap).

    A read that fails part way ends the iteration and leaves its reason in
    ``error``; the lines before it have been given.
    """

    def __init__(self, stream: BinaryIO, head: bytes = b"", cap: int = MAX_LINE) -> None:
        self._stream = stream
        self._head = head
        self._cap = cap
        self.error: Optional[str] = None

    def _read(self) -> bytes:
        if self._head:
            data, self._head = self._head, b""
            return data
        try:
            return self._stream.read(BLOCK)
        except READ_ERRORS as e:
            self.error = f"read error ({type(e).__name__})"
            return b""

    def __iter__(self) -> Iterator[Optional[str]]:
        cap = self._cap
        carry = b""
        dropping = False  # inside a line already beyond the cap
        while True:
            data = self._read()
            if not data:
                break
            nl = data.rfind(b"\n")
            if nl < 0:
                if not dropping:
                    carry += data
                    if len(carry) > cap:
                        carry, dropping = b"", True
                continue
            block = carry + data[:nl + 1] if carry else data[:nl + 1]
            rest = data[nl + 1:]
            if dropping:
                # The block's first line is the tail of one already too long.
                yield None
                block = block[block.find(b"\n") + 1:]
                dropping = False
            if block:
                text = block.decode("utf-8", "replace")
                if "\r" in text:
                    text = text.replace("\r\n", "\n")
                pieces = text.split("\n")
                pieces.pop()  # after the block's final newline
                if max(map(len, pieces)) <= cap:
                    yield from pieces
                else:
                    for piece in pieces:
                        yield piece if len(piece) <= cap else None
            carry = rest
            if len(carry) > cap:
                carry, dropping = b"", True
        if dropping:
            yield None
        elif carry:
            text = carry.decode("utf-8", "replace")
            yield text[:-1] if text.endswith("\r") else text

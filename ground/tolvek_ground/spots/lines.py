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

MAX_LINE = 4096  # the scan's SPOTSCAN_MAX_LINE: both roads cut lines alike
BLOCK = 1 << 20

# What a damaged or truncated compressed stream raises part way through.
READ_ERRORS = (OSError, EOFError, zlib.error, gzip.BadGzipFile)


class Lines:
    """Iterate for str (without its line ending) or None (a line beyond the cap).

    A read that fails part way ends the iteration and leaves its reason in
    ``error``; the whole lines before it have been given, the one it cut not.
    """

    def __init__(self, stream: BinaryIO, head: bytes = b"", cap: int = MAX_LINE,
                 failed: Optional[str] = None) -> None:
        # read1 gives what one step decodes, so a stream that breaks part way
        # (a truncated gzip) loses none of the bytes before the break.
        self._read_block = getattr(stream, "read1", stream.read)
        self._head = head
        self._cap = cap
        self._failed = failed  # the stream broke already while its head was read
        self.error: Optional[str] = None

    def _read(self) -> bytes:
        if self._head:
            data, self._head = self._head, b""
            return data
        if self._failed is not None:
            self.error, self._failed = self._failed, None
            return b""
        try:
            return self._read_block(BLOCK)
        except READ_ERRORS as e:
            self.error = f"read error ({type(e).__name__})"
            return b""

    def __iter__(self) -> Iterator[Optional[str]]:
        cap = self._cap
        # The cap counts characters; a partial line is dropped once its bytes
        # could hold no line within it (4 bytes a character, and a CR).
        hold = 4 * cap + 1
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
                    if len(carry) > hold:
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
            if len(carry) > hold:
                carry, dropping = b"", True
        if self.error is not None:
            return  # the line the stream broke in is incomplete: not given
        if dropping:
            yield None
        elif carry:
            text = carry.decode("utf-8", "replace")
            if text.endswith("\r"):
                text = text[:-1]
            yield text if len(text) <= cap else None

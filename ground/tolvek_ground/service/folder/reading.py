# SPDX-License-Identifier: MIT
"""A growing file read a whole line at a time.

Only lines ended by a newline are read: a last line still being written
waits for the rest of it, so no line is read half and again whole. The
position is the number of lines read (as a source's progress is kept);
reopened, the file skips that many lines to find where it was. Lines are
bounded as a spot file's are (``spots.lines``): a longer one is one line
too long, its bytes not held.
"""

from __future__ import annotations

import os
from typing import Optional

from ...spots.lines import MAX_LINE

#: Bytes read at a time.
BLOCK = 1 << 20


class GrowingFile:
    """The file open as ``fd`` (owned: ``close`` closes it), read from line
    ``line`` at byte ``offset``."""

    def __init__(self, fd: int, path: str) -> None:
        self.fd = fd
        self.path = path
        self.offset = 0
        self.line = 0
        self._too_long = False       # inside a line longer than a block

    @property
    def inode(self) -> tuple[int, int]:
        status = os.fstat(self.fd)
        return status.st_dev, status.st_ino

    def size(self) -> int:
        return os.fstat(self.fd).st_size

    def skip(self, lines: int) -> bool:
        """Goes past the first ``lines`` lines; False (and back at the start)
        if the file holds fewer: it is not the one that was read."""
        self.offset, self.line, self._too_long = 0, 0, False
        while self.line < lines:
            data = os.pread(self.fd, BLOCK, self.offset)
            if not data:
                self.offset, self.line = 0, 0
                return False
            count = data.count(b"\n")
            if self.line + count < lines:
                self.line += count
                end = data.rfind(b"\n")
                if end < 0:
                    self.offset += len(data)
                    continue
                self.offset += end + 1
                continue
            at = -1
            for _ in range(lines - self.line):
                at = data.index(b"\n", at + 1)
            self.offset += at + 1
            self.line = lines
        return True

    def read(self, block: int = BLOCK, rest: bool = False) -> list[Optional[str]]:
        """The whole lines after the position, about a block of them (None
        for a line too long), the position moved past them. ``rest``: the
        file is done, and a last line without its newline is taken too."""
        data = os.pread(self.fd, block, self.offset)
        end = data.rfind(b"\n")
        if end < 0:
            if len(data) == block:
                # A line longer than a block: its bytes are passed over, unheld.
                self.offset += len(data)
                self._too_long = True
                return []
            if not (rest and data):
                return []
            self.offset += len(data)
            pieces = [data]
        else:
            pieces = data[:end + 1].split(b"\n")
            pieces.pop()
            self.offset += end + 1
        lines: list[Optional[str]] = []
        for piece in pieces:
            if self._too_long:
                self._too_long = False
                lines.append(None)
                continue
            text = piece.decode("utf-8", "replace")
            if text.endswith("\r"):
                text = text[:-1]
            lines.append(text if len(text) <= MAX_LINE else None)
        self.line += len(lines)
        return lines

    def close(self) -> None:
        os.close(self.fd)

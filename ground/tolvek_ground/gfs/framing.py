# SPDX-License-Identifier: MIT
"""Whether a file is whole GRIB: one message after another, each opening
with ``GRIB``, as long as its own header says, closing with ``7777``, and
nothing after the last.

Read from the bytes alone, without decoding, so a download is checked
before it takes the place of a good file, and a file cut short or some
other file (an HTML error page) is named as such before any decoder sees it.
"""

from __future__ import annotations

from typing import BinaryIO

_GRIB1_HEADER = 8      # "GRIB", 3 bytes of total length, the edition
_GRIB2_HEADER = 16     # "GRIB", 2 reserved, discipline, edition, 8 bytes of total length
_END = b"7777"


class NotWholeGrib(Exception):
    """A file that is not GRIB, or not all of it."""

    def __init__(self, path: str, reason: str) -> None:
        super().__init__(f"{path}: {reason}")
        self.path = path
        self.reason = reason


def _message_length(header: bytes) -> int:
    """The total length a message's section 0 gives; 0 where it names no edition we know."""
    edition = header[7]
    if edition == 2 and len(header) >= _GRIB2_HEADER:
        return int.from_bytes(header[8:16], "big")
    if edition == 1:
        return int.from_bytes(header[4:7], "big")
    return 0


def count_messages(file: BinaryIO, path: str) -> int:
    """The number of GRIB messages ``file`` holds from its current position
    to its end; ``NotWholeGrib`` unless it is nothing but whole messages."""
    messages = 0
    offset = 0
    while True:
        header = file.read(_GRIB2_HEADER)
        if not header:
            break
        if header[:4] != b"GRIB":
            what = "is not a GRIB file" if messages == 0 else f"holds bytes that are no GRIB message at byte {offset}"
            raise NotWholeGrib(path, what)
        if len(header) < _GRIB1_HEADER:
            raise NotWholeGrib(path, f"is cut short in its message {messages + 1}")
        length = _message_length(header)
        if length < len(header) + len(_END):
            raise NotWholeGrib(path, f"message {messages + 1} is of GRIB edition {header[7]} or damaged")
        file.seek(offset + length - len(_END))
        if file.read(len(_END)) != _END:
            raise NotWholeGrib(path, f"is cut short in its message {messages + 1}, or damaged")
        offset += length
        messages += 1
    if messages == 0:
        raise NotWholeGrib(path, "is empty")
    return messages


def check_grib_file(path: str) -> int:
    """The number of messages of the GRIB file at ``path``; ``NotWholeGrib``
    for a file that is not whole GRIB, ``OSError`` for one that cannot be read."""
    with open(path, "rb") as file:
        return count_messages(file, path)

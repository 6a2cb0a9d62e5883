# SPDX-License-Identifier: MIT
"""The spot sources of one run, each opened and recognised before any is read.

A regular file is opened by its path as often as the pipeline needs (to
recognise it, to hash it, to read it). Anything else can be read only once:
standard input, a pipe (``<(...)``, ``/dev/stdin``), a FIFO, a device. Such a
source is copied once into a temporary file as it is read, and that file is
used in its place, so nothing read to recognise the source is lost and
nothing waits for a writer that has gone.
"""

from __future__ import annotations

import os
import stat
import sys
from dataclasses import dataclass, replace
from typing import Any, BinaryIO, Optional, Sequence

from ..spots import SourceError, open_spots
from ..spots.readers import OWN_KINDS

#: A receiver's call sign and Maidenhead locator.
Receiver = tuple[str, str]


@dataclass(frozen=True)
class Source:
    name: str                                 # as the user gave it, "-" for standard input
    path: str                                 # where it is read from
    kind: str
    regular: bool = True                      # a file of its own, not a copy of a stream
    #: Who received the spots of a source that names no receiver (the
    #: station's own files); None: this station.
    receiver: Optional[Receiver] = None


class ReceiversUnmatched(Exception):
    """Receivers named for the station's own sources, ``given`` of them, fit
    ``own`` such sources neither one for all nor one each."""

    def __init__(self, given: int, own: int) -> None:
        super().__init__(f"{given} receivers for {own} sources of the station's own kinds")
        self.given = given
        self.own = own


def with_receivers(items: Sequence[Source], receivers: Sequence[Receiver]) -> list[Source]:
    """The sources, those of the station's own kinds named by ``receivers``:
    one receiver for all of them, or one each in their order."""
    own = [index for index, item in enumerate(items) if item.kind in OWN_KINDS]
    if not receivers:
        return list(items)
    if not own or len(receivers) not in (1, len(own)):
        raise ReceiversUnmatched(len(receivers), len(own))
    named = list(items)
    for number, index in enumerate(own):
        named[index] = replace(items[index], receiver=receivers[0 if len(receivers) == 1 else number])
    return named


class Sources:
    """The sources named, checked before any is read. Use as a context
    manager: the copies of streams are removed at its end."""

    def __init__(self, names: Sequence[str], kind: Optional[str] = None) -> None:
        self._copies: dict[str, str] = {}     # name -> its copy, so "-" twice is one stream
        self.items: list[Source] = []
        try:
            for name in names:
                path = self._readable_path(name)
                try:
                    with open_spots(path, kind) as spots:
                        detected = spots.kind
                except SourceError as error:
                    # Named as the user gave it, not by the copy it went to.
                    raise SourceError(name, error.reason) from None
                self.items.append(Source(name, path, detected, regular=path == name))
        except BaseException:
            self.close()
            raise

    def _readable_path(self, name: str) -> str:
        """The path to read ``name`` from: its own, or that of its copy."""
        if name in self._copies:
            return self._copies[name]
        if name == "-":
            stream = sys.stdin.buffer if sys.stdin is not None else None
            if stream is None:
                raise SourceError(name, "standard input is closed")
            self._copies[name] = _copy(stream, name)
            return self._copies[name]
        try:
            mode = os.stat(name).st_mode
        except OSError:
            return name                        # open_spots says what is wrong with it
        if stat.S_ISREG(mode) or stat.S_ISDIR(mode):
            return name
        try:
            with open(name, "rb") as stream:
                self._copies[name] = _copy(stream, name)
        except OSError as error:
            raise SourceError(name, error.strerror or str(error)) from None
        return self._copies[name]

    def close(self) -> None:
        for path in self._copies.values():
            try:
                os.unlink(path)
            except OSError:
                pass
        self._copies.clear()

    def __enter__(self) -> Sources:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()


def _copy(stream: BinaryIO, name: str) -> str:
    import shutil
    import tempfile   # with shutil: only streams are copied, and a command's start is shorter without them

    handle, path = tempfile.mkstemp(prefix="tolvek-ground-source-")
    try:
        with os.fdopen(handle, "wb") as out:
            shutil.copyfileobj(stream, out, 1 << 20)
    except OSError as error:
        os.unlink(path)
        raise SourceError(name, f"cannot be read: {error.strerror or error}") from None
    except BaseException:
        os.unlink(path)
        raise
    return path


# Bytes a digest hashes at a time from the mapped file: between two pieces
# it holds the interpreter's lock, which a reading on another thread may keep
# it waiting for, so few, read without copying; each is let go of once
# hashed, so that the process holds no more of the file than a piece.
_DIGEST_PIECE = 4 << 20
# Files below so many bytes are hashed by the interpreter's own SHA-256,
# which costs nothing to load; larger ones by OpenSSL's (hashlib), six times
# as fast a byte, whose loading takes 3 ms: a day's file of a station is
# known sooner, an archive's month no later.
_OWN_SHA256_BYTES = 1 << 20


def _sha256(size: int) -> Any:
    if size < _OWN_SHA256_BYTES:
        try:
            from _sha256 import sha256  # type: ignore[import-not-found]
        except ImportError:             # an interpreter that has it under another name
            pass
        else:
            return sha256()
    import hashlib

    return hashlib.sha256()


def digest(path: str) -> tuple[str, int]:
    """The SHA-256 and the size of a file's content: a source is known by them."""
    import mmap

    # Drops hashed pages of the mapping (they stay in the page cache), where the system has it.
    let_go = getattr(mmap, "MADV_DONTNEED", None)
    with open(path, "rb") as source:
        sha256 = _sha256(os.fstat(source.fileno()).st_size)
        try:
            mapped = mmap.mmap(source.fileno(), 0, access=mmap.ACCESS_READ)
        except (OSError, ValueError):  # empty, or a file that cannot be mapped: read as a stream
            size = 0
            while chunk := source.read(1 << 20):
                sha256.update(chunk)
                size += len(chunk)
            return sha256.hexdigest(), size
        with mapped:
            size = len(mapped)
            view = memoryview(mapped)
            try:
                for start in range(0, size, _DIGEST_PIECE):
                    sha256.update(view[start:start + _DIGEST_PIECE])
                    if let_go is not None:
                        mapped.madvise(let_go, start, min(_DIGEST_PIECE, size - start))
            finally:
                view.release()
    return sha256.hexdigest(), size

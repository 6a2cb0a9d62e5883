# SPDX-License-Identifier: MIT
"""open_spots: a spot file of any kind, opened, recognised and read."""
from __future__ import annotations

import gzip
import sys
from typing import BinaryIO, Generator, Iterator, Optional, Union

from . import bulk_road, readers
from .detect import SAMPLE_LINES, detect
from .lines import READ_ERRORS, Lines
from .model import ReadStats, SourceError, Spot
from .quick_filter import QuickFilter
from .reading import read
from .readers import KINDS

GZIP_MAGIC = b"\x1f\x8b"
ZIP_MAGIC = b"PK\x03\x04"


class _Prefixed:
    """A stream that gives back some bytes already read from it first."""

    def __init__(self, head: bytes, stream: BinaryIO) -> None:
        self._head = head
        self._stream = stream

    def _take(self, size: int) -> bytes:
        if size < 0 or size >= len(self._head):
            data, self._head = self._head, b""
        else:
            data, self._head = self._head[:size], self._head[size:]
        return data

    def read(self, size: int = -1) -> bytes:
        if not self._head:
            return self._stream.read(size)
        data = self._take(size)
        return data + self._stream.read() if size < 0 else data

    def read1(self, size: int = -1) -> bytes:
        """What is at hand, without waiting for more (a live pipe)."""
        if self._head:
            return self._take(size)
        read1 = getattr(self._stream, "read1", self._stream.read)
        return read1(size)


def _read_head(stream, size: int) -> tuple[bytes, Optional[BaseException], bool]:
    """Up to size bytes, reading again where a pipe gives fewer at a time; the
    error that stopped it short, if one did; whether it reached the end."""
    parts, got, newlines = [], 0, 0
    read = getattr(stream, "read1", stream.read)  # read1: a failure loses no bytes already decoded
    try:
        # Enough lines for detection will do: a live pipe may not fill size soon.
        while got < size and newlines <= SAMPLE_LINES:
            data = read(size - got)
            if not data:
                return b"".join(parts), None, True
            parts.append(data)
            got += len(data)
            newlines += data.count(b"\n")
    except READ_ERRORS as e:
        return b"".join(parts), e, True
    return b"".join(parts), None, False


class SpotFile:
    """An open spot source: iterate it (once) for Spot; stats tally every line.

    While iterating, stats count up to the line of the latest spot given;
    once iteration ends they hold the whole source.
    """

    def __init__(self, path: str, kind: Optional[str] = None, *, keep: Optional[QuickFilter] = None) -> None:
        if kind is not None and kind not in KINDS:
            raise ValueError(f"unknown spot source kind {kind!r}; one of {', '.join(KINDS)}")
        self.path = path
        self.stats = ReadStats()
        #: "bulk" once iterated through the decoding library's scan, else "python".
        self.road = "python"
        #: Why a file the scan would read is read in Python: the library lacks it.
        self.slow_reason: Optional[str] = None
        self._keep = keep
        self._own = path != "-"
        self._compressed = False
        self._read = False                    # the source is being read, or was
        self._spots: Optional[Iterator[Spot]] = None
        self._reading: Optional[Generator] = None    # closed with the file: a scan ends with it
        try:
            self._file = open(path, "rb") if self._own else sys.stdin.buffer
        except AttributeError:  # no standard input at all
            raise SourceError(path, "no standard input") from None
        except OSError as e:
            raise SourceError(path, e.strerror or str(e)) from None
        try:
            self._open(kind)
        except BaseException:
            self.close()
            raise

    def _open(self, kind: Optional[str]) -> None:
        path = self.path
        magic, error, _ = _read_head(self._file, len(GZIP_MAGIC))
        if error is not None:
            raise SourceError(path, getattr(error, "strerror", None) or str(error))
        stream = _Prefixed(magic, self._file)
        if magic == GZIP_MAGIC:
            self._compressed = True
            stream = gzip.GzipFile(fileobj=stream, mode="rb")  # type: ignore[arg-type]
        head, error, at_end = _read_head(stream, readers.HEAD_BYTES)
        failed: Optional[str] = None
        if error is not None:
            # A short source cut off early: read what there is, then say so.
            if not head:
                raise SourceError(path, f"cannot be read ({type(error).__name__}: {error})")
            failed = f"read error ({type(error).__name__})"
        if kind is None:
            kind = detect(head, complete=at_end)
            if kind is None:
                if head.startswith(ZIP_MAGIC):  # archives are offered as zip too
                    raise SourceError(path, "a zip archive: unzip it first (gzip is read as it is)")
                raise SourceError(path, "empty" if not head.strip() else "not a spot file of any known kind")
        self.kind = kind
        if head.startswith(b"\xef\xbb\xbf"):
            head = head[3:]
        self._lines = Lines(stream, head, failed=failed)  # type: ignore[arg-type]

    def __iter__(self) -> Iterator[Spot]:
        if self._spots is None:
            scan = self._scan()
            if scan is not None:
                assert self._keep is not None
                self._spots = self._reading = bulk_road.read(scan, self.kind, self.path, self.stats, self._keep)
            else:
                self._read = True
                self._spots = read(readers.READERS[self.kind], self._lines, self.path, self.stats,
                                   None if self._keep is None else self._keep.keeps)
        return self._spots

    def frames(self, slot_seconds: float) -> Optional[Iterator[Union[Spot, bulk_road.Scanned]]]:
        """The kept spots of this source with the receptions of WSPR frames
        among them (slots of ``slot_seconds``) found by the decoding library
        (see ``bulk_road.read_frames``), if the bulk road is for this source
        and the library decides its kept spots itself; else None, and the
        source is iterated for its spots."""
        if self.kind not in bulk_road.FRAME_KINDS:
            return None
        scan = self._scan(slot_seconds)
        if scan is None:
            return None
        assert self._keep is not None
        self._spots = iter(())
        self._reading = bulk_road.read_frames(scan, self.kind, self.path, self.stats, self._keep)
        return self._reading

    def _scan(self, slot_seconds: Optional[float] = None) -> Optional[bulk_road.Scan]:
        """A scan of this source by the decoding library (``slot_seconds``:
        see ``bulk_road.open_scan``), if the bulk road is for it and the
        library can; else None, with ``slow_reason`` set where the library is
        what is missing. A source is read once."""
        if self._read or not bulk_road.applies(self._file, self.kind, self._keep):
            return None
        self._read = True
        self.slow_reason = bulk_road.unavailable(self._compressed)
        if self.slow_reason is not None:
            return None
        assert self._keep is not None
        try:
            scan = bulk_road.open_scan(self.path, self.kind, self._keep, slot_seconds)
        except OSError:
            return None  # gone or changed since it was opened: read as opened
        self.road = "bulk"
        return scan

    def close(self) -> None:
        if self._reading is not None:
            self._reading.close()
        if self._own:
            self._file.close()

    def __enter__(self) -> SpotFile:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        return f"SpotFile({self.path!r}, kind={getattr(self, 'kind', None)!r})"


def open_spots(path: str, kind: Optional[str] = None, *, keep: Optional[QuickFilter] = None) -> SpotFile:
    """Open a spot source; path "-" is standard input.

    gzip is recognised by its magic bytes and the kind from the content unless
    ``kind`` names it. ``keep``, when given, is the quick filter: it sees each
    spot's transmitter call sign (WSPR) or message (FT4/JT9); spots it
    refuses are counted but not given, and a line that is no spot is skipped
    whatever it says. Lines that cannot be read are counted in
    ``stats.skipped``, never raised. SourceError for a file that is missing,
    unreadable or no spot source at all.
    """
    return SpotFile(path, kind, keep=keep)

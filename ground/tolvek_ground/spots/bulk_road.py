# SPDX-License-Identifier: MIT
"""The bulk road: a spot file read through the decoding library's scan.

The library reads the file (and inflates gzip, with ISA-L) on threads of its
own and decides the lines whose verdict is plain: ordinary spots that the
quick filter refuses, and some plainly skipped lines, which it counts. Every
other line comes back with its number and is read here by the kind's own
line parser, so its rules and skip reasons stay what they are. The library
is stricter than that parser, never looser (the tests and a fuzz target
hold it to that). The tally comes out as the read loop's would: the same
lines, spots, skipped lines by reason and first skipped lines.

With frames (wsprnet archives), the library decides the spots the quick
filter lets through too, and gives those that are receptions of WSPR frames
as columns: ``read_frames`` gives them, and the lines handed back as spots,
in the order of their lines.

The road is taken for regular files of the kinds the scan knows, read with
the quick filter of a schema format; else the file is read in Python as
before, and ``unavailable`` says why where the library is what is missing.
What the road reads of the library is typed here (``Scan``): it talks to
the library through nothing else.
"""
from __future__ import annotations

import os
import stat
from typing import BinaryIO, Iterator, NamedTuple, Optional, Protocol, Sequence, Union

from . import readers
from .lines import MAX_LINE
from .model import FIRST_SKIPPED, ReadStats, Spot
from .quick_filter import QuickFilter
from .reading import LineParser

try:
    import framedecode
    from framedecode import spotscan_codes as codes
    #: Why the decoding library cannot be used here, if it cannot.
    _NO_LIBRARY: Optional[str] = None
except ImportError as error:  # a library this interpreter cannot load (a sanitized build's)
    _NO_LIBRARY = f"the decoding library cannot be loaded ({error})"

#: Set (to anything but "" or "0") to read every spot file in Python.
PURE_PYTHON_VARIABLE = "TOLVEK_GROUND_PURE_PYTHON"

#: The kinds the scan reads, and those whose kept spots it decides itself (with frames).
SCAN_KINDS = frozenset(codes.KINDS.values()) if _NO_LIBRARY is None else frozenset()
FRAME_KINDS = frozenset({codes.KINDS[codes.KIND_WSPRNET]}) if _NO_LIBRARY is None else frozenset()


class ScanReceptions(Protocol):
    """Receptions of frames, in line order, as columns (see framedecode.ScanReceptions)."""

    @property
    def frames(self) -> Sequence[tuple[int, str]]: ...
    @property
    def reporters(self) -> Sequence[str]: ...
    @property
    def grids(self) -> Sequence[Optional[str]]: ...
    @property
    def snrs(self) -> Sequence[int]: ...
    @property
    def frequencies(self) -> Sequence[float]: ...
    @property
    def lines(self) -> Sequence[int]: ...


class ScanStep(Protocol):
    """One step of a scan (see framedecode.ScanStep)."""

    @property
    def type(self) -> int: ...
    @property
    def line(self) -> int: ...
    @property
    def text(self) -> Optional[bytes]: ...
    @property
    def error(self) -> int: ...
    @property
    def spots(self) -> int: ...
    @property
    def skipped(self) -> Sequence[int]: ...
    @property
    def first_skipped(self) -> Sequence[tuple[int, int]]: ...
    @property
    def kept_lines(self) -> Sequence[int]: ...
    @property
    def receptions(self) -> Optional[ScanReceptions]: ...


class Scan(Protocol):
    """A scan of one file: its steps, up to and with the end."""

    def __iter__(self) -> Iterator[ScanStep]: ...
    def close(self) -> None: ...


class Scanned(NamedTuple):
    """Spots the library decided, between two lines handed back: the lines of
    those the quick filter lets through, and the receptions of frames among
    them (None for none)."""

    kept_lines: Sequence[int]
    receptions: Optional[ScanReceptions]


def pure_python() -> bool:
    return os.environ.get(PURE_PYTHON_VARIABLE, "") not in ("", "0")


def unavailable(compressed: bool) -> Optional[str]:
    """Why the library cannot scan a file (gzip if ``compressed``), or None if it can."""
    if _NO_LIBRARY is not None:
        return _NO_LIBRARY
    plain, gzip = framedecode.scan_support()
    if not plain:
        return "the decoding library has no spot scan"
    if compressed and not gzip:
        return "the decoding library was built without ISA-L, so gzip spot files are read in Python"
    return None


def applies(file: BinaryIO, kind: str, keep: Optional[QuickFilter]) -> bool:
    """Whether the road is for this open file (a regular one, of a kind the
    scan knows, read with the quick filter of a format), whatever the library can do."""
    if pure_python() or kind not in SCAN_KINDS or keep is None or keep.format not in codes.KEEPS.values():
        return False
    try:
        return stat.S_ISREG(os.fstat(file.fileno()).st_mode)
    except (OSError, AttributeError, ValueError):
        return False


def open_scan(path: str, kind: str, keep: QuickFilter, slot_seconds: Optional[float] = None) -> Scan:
    """A scan of the file at ``path``; with ``slot_seconds`` (kinds of
    FRAME_KINDS), one that decides the kept spots too, and their frames in
    slots of that length. OSError if the library cannot scan it."""
    assert keep.format is not None
    if slot_seconds is None:
        return framedecode.SpotScan(path, kind, keep.format)
    return framedecode.SpotScan(path, kind, keep.format, frames=True, slot_seconds=slot_seconds)


def _merge_tally(step: ScanStep, stats: ReadStats, path: str) -> None:
    """Adds a step's skipped lines to ``stats``."""
    for code, count in enumerate(step.skipped):
        if count:
            stats.skipped[codes.REASONS[code]] += count
    for line, code in step.first_skipped:
        if len(stats.first_skipped) < FIRST_SKIPPED:
            stats.first_skipped.append((path, line, codes.REASONS[code]))


def _handed_back(step: ScanStep, parse: LineParser, stats: ReadStats, path: str) -> tuple[int, Optional[Spot]]:
    """The line a step hands back, read by the kind's parser as the read loop
    reads it, skips counted in ``stats``: 1 if it is a spot (else 0), and
    the spot if the quick filter kept it."""
    line = step.line
    text = None if step.text is None else step.text.decode("utf-8", "replace")
    if text is None or len(text) > MAX_LINE:
        stats.skip(path, line, "line too long")
        return 0, None
    result = parse(text, line)
    if result is None:
        return 1, None
    if isinstance(result, str):
        stats.skip(path, line, result)
        return 0, None
    return 1, result


def _ended(step: ScanStep, stats: ReadStats, path: str) -> None:
    name = codes.READ_ERRORS.get(step.error)
    if name is not None:
        stats.break_off(path, f"read error ({name})")


def read(scan: Scan, kind: str, path: str, stats: ReadStats, keep: QuickFilter) -> Iterator[Spot]:
    """The spots of a scan (``open_scan`` without frames) of the file at
    ``path``, counted in ``stats`` as the read loop counts them. The scan
    is closed at the end."""
    for piece in read_frames(scan, kind, path, stats, keep):
        assert isinstance(piece, Spot)    # without frames, every kept spot is handed back
        yield piece


def read_frames(scan: Scan, kind: str, path: str, stats: ReadStats,
                keep: QuickFilter) -> Iterator[Union[Spot, Scanned]]:
    """The kept spots of a scan of the file at ``path``, in the order of their
    lines: those the library decided (with frames) as ``Scanned``, those
    handed back and read here as ``Spot``. ``stats`` counts as the read loop
    counts; while iterating they hold the lines up to the latest piece given.
    The scan is closed at the end."""
    reader = readers.READERS[kind]
    assert reader.parser is not None
    parse = reader.parser(keep.keeps)
    count = 0
    with_end: Optional[ScanStep] = None
    try:
        for step in scan:
            count += step.spots
            _merge_tally(step, stats, path)
            if step.kept_lines:
                # As far as the step decided: up to the line it hands back, or all its lines.
                stats.lines = step.line - 1 if step.type == codes.EVENT_HANDBACK else step.line
                stats.spots = count
                yield Scanned(step.kept_lines, step.receptions)
            if step.type == codes.EVENT_HANDBACK:
                made, spot = _handed_back(step, parse, stats, path)
                count += made
                if spot is not None:
                    stats.lines, stats.spots = step.line, count
                    yield spot
            elif step.type == codes.EVENT_END:
                with_end = step
            stats.lines, stats.spots = step.line, count
    finally:
        scan.close()
    if with_end is not None:
        _ended(with_end, stats, path)

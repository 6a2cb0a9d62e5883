# SPDX-License-Identifier: MIT
"""The bulk road: a spot file read through the decoding library's scan.

The library reads the file (and inflates gzip, with ISA-L) on threads of its
own and decides the lines it is sure of: ordinary spots that the quick
filter refuses, and some plainly skipped lines, which it counts. Every other
line comes back with its number and is read here by the kind's own line
parser, so its rules and skip reasons stay what they are. The library is
stricter than that parser, never looser (the tests and a fuzz target hold it
to that). The tally comes out as the read loop's would: the same lines,
spots, skipped lines by reason and first skipped lines.

The road is taken for regular files of the kinds the scan knows, read with
the quick filter of a schema format; else the file is read in Python as
before, and ``unavailable`` says why where the library is what is missing.
"""
from __future__ import annotations

import ctypes
import os
import stat
from typing import Any, Iterator, Optional

from . import readers
from .lines import MAX_LINE
from .model import FIRST_SKIPPED, ReadStats, Spot
from .reading import Keep

#: Set (to anything but "" or "0") to read every spot file in Python.
PURE_PYTHON_VARIABLE = "TOLVEK_GROUND_PURE_PYTHON"

try:
    import framedecode._scan as scan
except ImportError:  # a decoding library of its own, installed apart
    scan = None  # type: ignore[assignment]


def keep_format(keep: Optional[Keep]) -> Optional[str]:
    """The schema format whose quick filter ``keep`` is, if it is one the
    library knows (keep functions say so in ``frame_format``)."""
    format_name = getattr(keep, "frame_format", None)
    return format_name if scan is not None and format_name in scan.SCAN_KEEPS else None


def pure_python() -> bool:
    return os.environ.get(PURE_PYTHON_VARIABLE, "") not in ("", "0")


def unavailable(compressed: bool) -> Optional[str]:
    """Why the library cannot scan a file (gzip if ``compressed``), or None if it can."""
    if scan is None:
        return "the decoding library has no spot scan"
    plain, gzip = scan.scan_support()
    if not plain:
        return "the decoding library has no spot scan"
    if compressed and not gzip:
        return "the decoding library was built without ISA-L, so gzip spot files are read in Python"
    return None


def applies(file: Any, kind: str, keep: Optional[Keep]) -> bool:
    """Whether the road is for this open file (a regular one, of a kind the
    scan knows, read with a known quick filter), whatever the library can do."""
    if pure_python() or scan is None or kind not in scan.SCAN_KINDS or keep_format(keep) is None:
        return False
    try:
        return stat.S_ISREG(os.fstat(file.fileno()).st_mode)
    except (OSError, AttributeError, ValueError):
        return False


def merge_tally(event: Any, stats: ReadStats, path: str) -> int:
    """Adds a scan step's skipped lines to ``stats``; returns its spots."""
    skipped = event.skipped
    for code, count in enumerate(skipped):
        if count:
            stats.skipped[scan.REASONS[code]] += count
    first = event.first_skipped
    if first:
        lines, codes = event.first_skipped_lines, event.first_skipped_reasons
        for i in range(first):
            if len(stats.first_skipped) < FIRST_SKIPPED:
                stats.first_skipped.append((path, lines[i], scan.REASONS[codes[i]]))
    return event.spots


def handed_back(event: Any) -> Optional[str]:
    """The text of the line a step hands back, None for a line beyond the cap
    (which the library leaves to be told here where its bytes do not say)."""
    if event.too_long:
        return None
    text = ctypes.string_at(event.text, event.length).decode("utf-8", "replace")
    return text if len(text) <= MAX_LINE else None


def parse_handed_back(event: Any, parse: Any, stats: ReadStats, path: str) -> tuple[int, Optional[Spot]]:
    """The line a step hands back, read by the kind's parser as the read
    loop reads it, skips counted in ``stats``: 1 if it is a spot (else 0),
    and the spot if the quick filter kept it."""
    line = event.line
    text = handed_back(event)
    if text is None:
        stats.skip(path, line, "line too long")
        return 0, None
    result = parse(text, line)
    if result is None:
        return 1, None
    if result.__class__ is str:
        stats.skip(path, line, result)
        return 0, None
    return 1, result


def read_error(event: Any) -> Optional[str]:
    """How the read broke off, as the read loop says it, at the end step."""
    name = scan.READ_ERRORS.get(event.error)
    return None if name is None else f"read error ({name})"


def open_scan(path: str, kind: str, keep: Keep, **grouping: Any) -> Any:
    """A scan of the file at ``path`` (``grouping``: see SpotScan). OSError
    if the library cannot scan it."""
    format_name = keep_format(keep)
    assert format_name is not None
    return scan.SpotScan(path, kind, format_name, **grouping)


def read(spots: Any, kind: str, path: str, stats: ReadStats, keep: Keep) -> Iterator[Spot]:
    """The spots of a scan (``open_scan``) of the file at ``path``, counted in
    ``stats`` as the read loop counts them. The scan is closed at the end."""
    parse = readers.READERS[kind].parser(keep)  # type: ignore[misc]
    skip = stats.skip
    n = count = 0
    error: Optional[str] = None
    with spots:
        event = spots.event
        step = spots.next
        try:
            while True:
                what = step()
                count += merge_tally(event, stats, path)
                if what == scan.EVENT_END:
                    n = event.line
                    error = read_error(event)
                    break
                n = event.line
                spots_made, spot = parse_handed_back(event, parse, stats, path)
                count += spots_made
                if spot is not None:
                    stats.lines, stats.spots = n, count
                    yield spot
        finally:
            stats.lines, stats.spots = n, count
    if error is not None:
        # A read that broke off counts as one more line, skipped with its reason.
        stats.lines += 1
        skip(path, stats.lines, error)

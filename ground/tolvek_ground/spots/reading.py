# SPDX-License-Identifier: MIT
"""The one read loop every spot reader runs: lines in, spots out, every line counted.

A reader is a line parser: it turns one line (or one record that ran over
several lines) into a ``Spot``, a reason for skipping it, or ``None`` for a
spot that the caller's quick filter (``keep``) refused, which counts as a spot
but is not given. The loop keeps the tally (``ReadStats``) and notes a read
that broke off as one more skipped line.
"""
from __future__ import annotations

from dataclasses import dataclass
from typing import Callable, Iterable, Iterator, Optional, Union

from .model import ReadStats, Spot

#: What a reader's quick filter sees: the call sign (WSPR) or the message.
Keep = Callable[[str], bool]
#: One record's text and its first line's number -> a spot, a reason, or None.
LineParser = Callable[[str, int], Union[Spot, str, None]]
#: (its last line's number, its text or None for a line beyond the cap): a
#: record starts on the line after the previous record's last.
Record = tuple[int, Optional[str]]


#: For one source: its records (physical lines, or for CSV the records that
#: quoted newlines run over) and a new parser for them, which may keep state
#: from line to line (a header, the caches of the common line).
Start = Callable[[Iterable[Optional[str]], Optional[Keep]], "tuple[Iterable[Record], LineParser]"]


@dataclass(frozen=True)
class Reader:
    """One kind of source: how to parse it and how to recognise it."""

    start: Start
    #: For a reader whose records are single lines: a new parser of them,
    #: for roads that hand it lines one by one.
    parser: Optional[Callable[[Optional[Keep]], LineParser]] = None
    #: Whether one line has this kind's shape, for detection by lines.
    sniff: Optional[Callable[[str], bool]] = None
    #: Whether a first line is this kind's header, for detection by header.
    sniff_header: Optional[Callable[[str], bool]] = None


def line_reader(parser: Callable[[Optional[Keep]], LineParser], **detection: Callable[[str], bool]) -> Reader:
    """A reader whose records are single lines, each parsed by a new ``parser(keep)``."""
    return Reader(lambda lines, keep: (enumerate(lines, 1), parser(keep)), parser, **detection)


def read(reader: Reader, lines: Iterable[Optional[str]], path: str, stats: ReadStats,
         keep: Optional[Keep] = None) -> Iterator[Spot]:
    """The spots of ``lines``; every line ends up in ``stats``, as a spot or
    skipped by reason. While iterating, stats count up to the latest spot
    given; once iteration ends they hold the whole source."""
    records, parse = reader.start(lines, keep)
    skip = stats.skip
    n = count = 0
    try:
        for last, line in records:
            first = n + 1
            n = last
            if last != first:
                for extra in range(first + 1, last + 1):
                    skip(path, extra, "continued record")
            if line is None:
                skip(path, first, "line too long")
                continue
            result = parse(line, first)
            if result is None:
                count += 1
            elif result.__class__ is str:
                skip(path, first, result)  # type: ignore[arg-type]
            else:
                count += 1
                stats.lines, stats.spots = n, count
                yield result  # type: ignore[misc]
    finally:
        stats.lines, stats.spots = n, count
    error = getattr(lines, "error", None)
    if error is not None:
        stats.break_off(path, error)

# SPDX-License-Identifier: MIT
"""wsprnet.org's monthly archive CSV (plain or gzip, no header).

Columns: spot id, Unix time, reporter, reporter's grid, SNR, frequency (MHz),
call sign, grid, power (dBm), drift, distance, azimuth, band, version, code.
Archives from before the code column have 14. Lines without a quote are cut at
commas directly, which is what the csv module would do and several times
faster; quoted lines go through the csv module, one line at a time, so an
unclosed quote never swallows the lines after it.
"""
from __future__ import annotations

import csv
from typing import Callable, Iterable, Iterator, Optional

from .fields import LATEST_TIME, frequency, has_junk, integer, number, plausible_time, snr
from .lines import note_read_error
from .model import ReadStats, Spot

COLUMNS = 15
OLD_COLUMNS = 14  # before the archives had a code column


def _quoted(line: str) -> Optional[list]:
    try:
        return next(csv.reader((line,)))
    except (csv.Error, StopIteration):
        return None


def build(row: list, line: int) -> tuple[Optional[Spot], str]:
    """The Spot a row of 14/15 fields holds, or None and why not."""
    time = plausible_time(integer(row[1]))
    if time is None:
        return None, "bad time"
    value = snr(row[4])
    if value is None:
        return None, "bad snr"
    hz = frequency(row[5], "e6")
    if hz is None:
        return None, "bad frequency"
    text = row[8].strip()
    power = integer(text) if text else None
    if text and power is None:
        return None, "bad power"
    # Text as the archive has it, unstripped, as the fast path in spots() gives it.
    reporter, reporter_grid, call, grid = row[2], row[3], row[6], row[7]
    if has_junk(reporter + reporter_grid + call + grid):
        return None, "bytes not UTF-8 in text fields"
    if not call:
        return None, "no call sign"
    message = " ".join(w for w in (call, grid, "" if power is None else str(power)) if w)
    return Spot(time, "wspr", hz, value, reporter, reporter_grid, call, grid, power, message, line), ""


def spots(lines: Iterable[Optional[str]], path: str, stats: ReadStats,
          keep: Optional[Callable[[str], bool]]) -> Iterator[Spot]:
    skip = stats.skip
    new = tuple.__new__  # Spot's own __new__ is a Python call; this is not
    spot_type, latest = Spot, LATEST_TIME  # locals: the loop runs millions of times
    n = count = 0
    try:
        for n, line in enumerate(lines, 1):
            if line is None:
                skip(path, n, "line too long")
                continue
            row = line.split(",") if '"' not in line else _quoted(line)
            if row is None:
                skip(path, n, "bad quoting")
                continue
            width = len(row)
            if width != COLUMNS and width != OLD_COLUMNS:
                skip(path, n, "blank line" if not line.strip() else "wrong number of fields")
                continue
            call = row[6]
            if keep is not None and not keep(call):
                count += 1
                continue
            # The common line, converted inline; anything unusual about it
            # goes to build(), which is strict and says what is wrong.
            try:
                time = int(row[1])
                value = int(row[4])
                hz = float(row[5] + "e6")  # MHz to Hz without binary rounding noise
                power = int(row[8]) if row[8] else None
            except ValueError:
                time = -1
            grid = row[7]
            if (0 <= time < latest and -999 <= value <= 999 and 0 < hz < 1e12 and call and line.isascii()
                    # int() and float() take digit separators; build() refuses them
                    and ("_" not in line or "_" not in row[1] + row[4] + row[5] + row[8])):
                spot = new(spot_type, (time, "wspr", hz, value, row[2], row[3], call, grid, power,
                                  f"{call} {grid} {power}" if grid and power is not None
                                  else " ".join(w for w in (call, grid, "" if power is None else str(power)) if w),
                                  n))
            else:
                spot, reason = build(row, n)
                if spot is None:
                    skip(path, n, reason)
                    continue
            count += 1
            stats.lines, stats.spots = n, count
            yield spot
    finally:
        stats.lines, stats.spots = n, count
    note_read_error(lines, path, stats)


def sniff(line: str) -> bool:
    row = line.split(",") if '"' not in line else _quoted(line)
    return (row is not None and len(row) in (COLUMNS, OLD_COLUMNS)
            and integer(row[0]) is not None and integer(row[1]) is not None
            and number(row[5]) is not None)

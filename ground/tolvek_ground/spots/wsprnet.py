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
from typing import Optional, Union

from .fields import LATEST_TIME, MAX_DIGITS, frequency, has_junk, integer, number, plausible_time, snr
from .model import Spot
from .reading import Keep, LineParser, line_reader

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
    if not reporter.strip():
        # Every archive spot has a reporter: one without is damaged, not this station's own.
        return None, "no reporter"
    message = " ".join(w for w in (call, grid, "" if power is None else str(power)) if w)
    return Spot(time, "wspr", hz, value, reporter, reporter_grid, call, grid, power, message, line), ""


# What the caches below hold for a text the common line does not have.
_UNUSUAL = object()
# An empty power column.
_NO_POWER = object()


class _Cache(dict):
    """Text of a column -> its value in the common line (or _UNUSUAL), for
    the texts seen last."""

    LIMIT = 4096

    def put(self, text: str, value: object) -> object:
        if len(self) >= self.LIMIT:
            self.clear()
        self[text] = value
        return value


# The common line's numbers. int() and float() take digit separators and
# blanks; build() refuses the one and strips the other, so both go to it, and
# so does a text longer than any number of a field (which int() may refuse
# with an error, and build() refuses).
def _time(text: str, latest: int) -> object:
    if not (len(text) <= MAX_DIGITS and text.isascii() and text.isdigit()):
        return _UNUSUAL
    time = int(text)
    return time if 0 <= time < latest else _UNUSUAL


def _snr(text: str) -> object:
    if len(text) > MAX_DIGITS:
        return _UNUSUAL
    try:
        value = int(text)
    except ValueError:
        return _UNUSUAL
    return value if "_" not in text and -999 <= value <= 999 else _UNUSUAL


def _frequency(text: str) -> object:
    if len(text) > MAX_DIGITS:
        return _UNUSUAL
    try:
        hz = float(text + "e6")  # MHz to Hz without binary rounding noise
    except ValueError:
        return _UNUSUAL
    return hz if "_" not in text and 0 < hz < 1e12 else _UNUSUAL


def _power(text: str) -> object:
    if not text:
        return _NO_POWER
    if len(text) > MAX_DIGITS:
        return _UNUSUAL
    try:
        return int(text) if "_" not in text else _UNUSUAL
    except ValueError:
        return _UNUSUAL


def parser(keep: Optional[Keep]) -> LineParser:
    new = tuple.__new__  # Spot's own __new__ is a Python call; this is not
    spot_type, latest = Spot, LATEST_TIME  # locals: the parser runs millions of times
    times, snrs, frequencies, powers = _Cache(), _Cache(), _Cache(), _Cache()
    time_of, snr_of, frequency_of, power_of = times.get, snrs.get, frequencies.get, powers.get

    def parse(line: str, n: int) -> Union[Spot, str, None]:
        row = line.split(",") if '"' not in line else _quoted(line)
        if row is None:
            return "bad quoting"
        width = len(row)
        if width != COLUMNS and width != OLD_COLUMNS:
            return "blank line" if not line.strip() else "wrong number of fields"
        call = row[6]
        # The common line, converted inline from caches of its numbers'
        # texts (a day repeats few times, SNRs, powers and frequencies);
        # anything unusual about it goes to build(), which is strict and
        # says what is wrong. A line keep refuses is checked all the same:
        # only a spot counts as one.
        text = row[1]
        time = time_of(text)
        if time is None:
            time = times.put(text, _time(text, latest))
        text = row[4]
        value = snr_of(text)
        if value is None:
            value = snrs.put(text, _snr(text))
        text = row[5]
        hz = frequency_of(text)
        if hz is None:
            hz = frequencies.put(text, _frequency(text))
        text = row[8]
        power = power_of(text)
        if power is None:
            power = powers.put(text, _power(text))
        grid = row[7]
        if time is not _UNUSUAL and value is not _UNUSUAL and hz is not _UNUSUAL and power is not _UNUSUAL \
                and call and row[2].strip() and line.isascii():
            if keep is not None and not keep(call):
                return None
            if power is _NO_POWER:
                power = None
            return new(spot_type, (time, "wspr", hz, value, row[2], row[3], call, grid, power,
                                   f"{call} {grid} {power}" if grid and power is not None
                                   else " ".join(w for w in (call, grid, "" if power is None else str(power)) if w),
                                   n))
        spot, reason = build(row, n)
        if spot is None:
            return reason
        return spot if keep is None or keep(call) else None

    return parse


def sniff(line: str) -> bool:
    row = line.split(",") if '"' not in line else _quoted(line)
    return (row is not None and len(row) in (COLUMNS, OLD_COLUMNS)
            and integer(row[0]) is not None and integer(row[1]) is not None
            and number(row[5]) is not None)


reader = line_reader(parser, sniff=sniff)

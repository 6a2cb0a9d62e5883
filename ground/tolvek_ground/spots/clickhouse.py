# SPDX-License-Identifier: MIT
"""Query results from the public WSPR database (ClickHouse table wspr.rx).

Three of ClickHouse's output formats: CSVWithNames, TSVWithNames and
JSONEachRow. The header (or each JSON object) names the columns, so any subset
in any order will do as long as time, tx_sign, frequency and snr are there.
``time`` is a DateTime as ClickHouse writes it ('YYYY-MM-DD hh:mm:ss', the
server's time zone, UTC on the public database) or Unix seconds; ``frequency``
is in Hz. JSONEachRow may quote 64-bit integers.
"""
from __future__ import annotations

import collections
import csv
import json
import re
from typing import Callable, Iterable, Iterator, Optional, Union

from .fields import MAX_DIGITS, frequency, has_junk, integer, plausible_time, snr, utc
from .lines import MAX_LINE
from .model import Spot
from .reading import Keep, LineParser, Reader, Record, line_reader

REQUIRED = ("time", "tx_sign", "frequency", "snr")
COLUMNS = frozenset(("time", "band", "rx_sign", "rx_lat", "rx_lon", "rx_loc", "tx_sign", "tx_lat",
                     "tx_lon", "tx_loc", "distance", "azimuth", "rx_azimuth", "frequency", "power",
                     "snr", "drift", "version", "code"))
# Spots below this are no WSPR band in Hz (the lowest is 136 kHz): a query
# that gave MHz, not a spot to misread.
LOWEST_HZ = 1000.0
# How CSV and TabSeparated write NULL.
NULL = "\\N"
_NAME = re.compile(r"[A-Za-z_][A-Za-z0-9_]*\Z").match

# ClickHouse's TabSeparated escapes.
_TSV_ESCAPES = {"b": "\b", "f": "\f", "r": "\r", "n": "\n", "t": "\t", "0": "\0",
                "'": "'", "\\": "\\", "a": "\a", "v": "\v", "e": "\x1b"}
_TSV_ESCAPE = re.compile(r"\\(.)", re.S)


def tsv_unescape(text: str) -> str:
    if "\\" not in text:
        return text
    return _TSV_ESCAPE.sub(lambda m: _TSV_ESCAPES.get(m.group(1), m.group(1)), text)


def parse_time(value: object) -> Optional[int]:
    """Unix seconds of a DateTime ('YYYY-MM-DD hh:mm:ss[.fff]') or of a number."""
    if isinstance(value, int) and not isinstance(value, bool):
        return plausible_time(value)
    if not isinstance(value, str):
        return None
    t = value.strip()
    if t.isascii() and t.isdigit():
        return plausible_time(integer(t))
    if len(t) > 19 and t[19] == "." and t[20:].isascii() and t[20:].isdigit():
        t = t[:19]
    if not (len(t) == 19 and t[4] == "-" and t[7] == "-" and t[10] == " " and t[13] == ":"
            and t[16] == ":" and t.isascii()):
        return None
    parts = (t[:4], t[5:7], t[8:10], t[11:13], t[14:16], t[17:19])
    if not all(p.isdigit() for p in parts):
        return None
    return utc(*map(int, parts))


def _text(value: object) -> Optional[str]:
    if value is None:
        return ""
    return value if isinstance(value, str) else None


def _number_text(value: object) -> Optional[str]:
    """A JSON number or quoted number as text; None for anything else."""
    if isinstance(value, bool):
        return None
    if isinstance(value, (int, float)):
        return repr(value)
    return value if isinstance(value, str) else None


def build(get: Callable[[str], object], call: str, line: int) -> tuple[Optional[Spot], str]:
    """A Spot from one row's columns (get(name) -> value, None if absent)."""
    time = parse_time(get("time"))
    if time is None:
        return None, "bad time"
    text = _number_text(get("frequency"))
    hz = frequency(text) if text is not None else None
    if hz is None or hz < LOWEST_HZ:
        return None, "bad frequency"
    text = _number_text(get("snr"))
    value = snr(text) if text is not None else None
    if value is None:
        return None, "bad snr"
    power: Optional[int] = None
    raw = get("power")
    if raw is not None:
        text = _number_text(raw)
        power = integer(text) if text is not None else None
        if power is None:
            return None, "bad power"
    reporter, reporter_grid, locator = _text(get("rx_sign")), _text(get("rx_loc")), _text(get("tx_loc"))
    if reporter is None or reporter_grid is None or locator is None:
        return None, "bad text field"
    spot = _spot(time, hz, value, reporter, reporter_grid, call, locator, power, line)
    return (spot, "") if spot is not None else (None, "bytes not UTF-8 in text fields")


_INT_OR_TEXT = (int, str)  # by type(): bool and float are not among them


def plain_numbers(text: str) -> bool:
    """No character int() takes that the strict conversions refuse (digit
    separators, digits of other scripts)."""
    return text.isascii() and "_" not in text


_BEYOND = 10 ** MAX_DIGITS


def short_number(value: object) -> bool:
    """An int or a text of no more digits than a field has: longer ones go to
    build(), which refuses them, and never reach int() or float arithmetic."""
    if type(value) is int:
        return -_BEYOND < value < _BEYOND  # type: ignore[operator]
    return len(value) <= MAX_DIGITS  # type: ignore[arg-type]


class _Times(dict):
    """DateTime text -> Unix seconds of the rows read so far: every spot of a
    slot has the same, so most rows need no parsing of their time."""

    LIMIT = 4096

    def remember(self, text: object, time: int) -> None:
        if isinstance(text, str):
            if len(self) >= self.LIMIT:
                self.clear()
            self[text] = time


_new = tuple.__new__  # Spot's own __new__ is a Python call; this is not


def _spot(time: int, hz: float, value: int, reporter: str, reporter_grid: str, call: str,
          locator: str, power: Optional[int], line: int) -> Optional[Spot]:
    """The Spot of converted values, or None if its text has bytes that were not UTF-8."""
    if has_junk(call + reporter + reporter_grid + locator):
        return None
    message = (f"{call} {locator} {power}" if locator and power is not None
               else " ".join(w for w in (call, locator, "" if power is None else str(power)) if w))
    return _new(Spot, (time, "wspr", hz, value, reporter, reporter_grid, call, locator, power, message, line))


def _header(names: list) -> Optional[dict]:
    names = [name.strip() for name in names]
    if not names or not all(_NAME(name) for name in names) or len(set(names)) != len(names):
        return None
    if not all(name in names for name in REQUIRED):
        return None
    return {name: i for i, name in enumerate(names)}


def _csv_fields(line: str) -> Optional[list]:
    try:
        return next(csv.reader((line,)))
    except (csv.Error, StopIteration):
        return None


class _CsvRecords:
    """(last line, text) of CSV records.

    ClickHouse writes a newline inside a string as it is, so a line with an
    open quote may go on in the next ones. They are taken together only if
    that closes the quote within a few lines and gives a row of the header's
    width; otherwise the open line stands alone (and fails) and the lines
    after it are read as they are, so a broken line never swallows good ones.
    """

    MAX_LINES = 8

    def __init__(self, lines: Iterable[Optional[str]]) -> None:
        self._lines = iter(lines)
        self._back: collections.deque = collections.deque()
        self._n = 0
        self.width: Optional[int] = None  # set once the header is read

    def _next(self) -> tuple[int, Optional[str]]:
        if self._back:
            return self._back.popleft()
        line = next(self._lines)
        self._n += 1
        return self._n, line

    def __iter__(self) -> Iterator[Record]:
        while True:
            try:
                n, line = self._next()
            except StopIteration:
                return
            if line is None or self.width is None or line.count('"') % 2 == 0:
                yield n, line
                continue
            taken = [(n, line)]
            text = line
            while text.count('"') % 2 and len(taken) < self.MAX_LINES and len(text) <= MAX_LINE:
                try:
                    more = self._next()
                except StopIteration:
                    break
                taken.append(more)
                if more[1] is None:
                    break
                text += "\n" + more[1]
            fields = _csv_fields(text) if taken[-1][1] is not None and text.count('"') % 2 == 0 else None
            if fields is not None and len(fields) == self.width:
                yield taken[-1][0], text
            else:
                yield n, line
                self._back.extendleft(reversed(taken[1:]))


def _table_parser(split: Callable[[str], Optional[list]], unescape: Callable[[str], str],
                  keep: Optional[Keep], records: Optional[_CsvRecords] = None) -> LineParser:
    """The parser of CSVWithNames or TSVWithNames: the header names the
    columns (and for CSV tells the records how wide a row is), then rows."""
    times = _Times()
    columns: Optional[dict] = None
    width = 0
    at: Callable[[str], Optional[int]] = dict().get
    i_time = i_call = i_frequency = i_snr = 0
    i_power: Optional[int] = None
    i_reporter: Optional[int] = None
    i_reporter_grid: Optional[int] = None
    i_locator: Optional[int] = None

    def parse(line: str, first: int) -> Union[Spot, str, None]:
        nonlocal columns, width, at, i_time, i_call, i_frequency, i_snr, i_power, i_reporter
        nonlocal i_reporter_grid, i_locator
        if not line.strip():
            return "blank line"
        fields = split(line)
        if columns is None:
            columns = _header(fields) if fields is not None else None
            if columns is None:
                return "no header naming the columns"
            width = len(columns)
            if records is not None:
                records.width = width
            at = columns.get
            i_time, i_call, i_frequency, i_snr = (columns[name] for name in REQUIRED)
            i_power, i_reporter, i_reporter_grid, i_locator = map(at, ("power", "rx_sign", "rx_loc", "tx_loc"))
            return "header"
        if fields is None:
            return "bad quoting"
        if len(fields) != width:
            return "wrong number of fields"
        call = unescape(fields[i_call])
        # The common row, converted inline; anything unusual about it goes
        # to build(), which is strict and says what is wrong.
        time = times.get(fields[i_time])
        if time is not None:
            f, v = fields[i_frequency], fields[i_snr]
            p = NULL if i_power is None else fields[i_power]
            if short_number(f) and short_number(v) and short_number(p) and plain_numbers(f + v + p):
                try:
                    hz = float(int(f))
                    value = int(v)
                    power = None if p == NULL else int(p)
                except ValueError:  # no integer: build() says what it is
                    time = None
            else:
                time = None
        if time is not None and LOWEST_HZ <= hz < 1e12 and -999 <= value <= 999:
            reporter, reporter_grid, locator = (
                "" if i is None or fields[i] == NULL else unescape(fields[i])
                for i in (i_reporter, i_reporter_grid, i_locator))
            spot = _spot(time, hz, value, reporter, reporter_grid, call, locator, power, first)
            reason = "bytes not UTF-8 in text fields"
        else:
            def get(name: str) -> object:
                i = at(name)
                if i is None or fields[i] == NULL:
                    return None
                return unescape(fields[i])

            spot, reason = build(get, call, first)
            if spot is not None:
                times.remember(fields[i_time], spot.time)
        if spot is None:
            return "header" if fields[i_time].strip() == "DateTime" else reason
        # A spot keep refuses counts, but is not given.
        return spot if keep is None or keep(call) else None

    return parse


def _start_csv(lines: Iterable[Optional[str]], keep: Optional[Keep]) -> tuple[Iterable[Record], LineParser]:
    records = _CsvRecords(lines)
    return records, _table_parser(_csv_fields, str, keep, records)


def _csv_header(line: str) -> bool:
    fields = _csv_fields(line)
    return "\t" not in line and fields is not None and _header(fields) is not None


def _tsv_parser(keep: Optional[Keep]) -> LineParser:
    return _table_parser(lambda line: line.split("\t"), tsv_unescape, keep)


def _tsv_header(line: str) -> bool:
    return "\t" in line and _header([tsv_unescape(f) for f in line.split("\t")]) is not None


def _json_parser(keep: Optional[Keep]) -> LineParser:
    times = _Times()
    loads = json.loads

    def parse(line: str, n: int) -> Union[Spot, str, None]:
        if not line.strip():
            return "blank line"
        try:
            row = loads(line)
        except (ValueError, RecursionError):
            return "bad JSON"
        if not isinstance(row, dict):
            return "bad JSON"
        call = row.get("tx_sign")
        if not isinstance(call, str) or not all(name in row for name in REQUIRED):
            return "missing columns"
        # The common row, converted inline; anything unusual goes to build().
        t, f, v, p = row["time"], row["frequency"], row["snr"], row.get("power")
        time = times.get(t) if type(t) is str else None
        if (time is not None and type(f) in _INT_OR_TEXT and type(v) in _INT_OR_TEXT
                and (p is None or type(p) in _INT_OR_TEXT)
                and short_number(f) and short_number(v) and (p is None or short_number(p))
                and (type(f) is int or plain_numbers(f)) and (type(v) is int or plain_numbers(v))
                and (p is None or type(p) is int or plain_numbers(p))):
            try:
                hz = float(int(f))
                value = int(v)
                power = None if p is None else int(p)
            except ValueError:  # no integer: build() says what it is
                time = None
        else:
            time = None
        reporter, reporter_grid, locator = row.get("rx_sign", ""), row.get("rx_loc", ""), row.get("tx_loc", "")
        if (time is not None and LOWEST_HZ <= hz < 1e12 and -999 <= value <= 999
                and type(reporter) is str and type(reporter_grid) is str and type(locator) is str):
            spot = _spot(time, hz, value, reporter, reporter_grid, call, locator, power, n)
            reason = "bytes not UTF-8 in text fields"
        else:
            spot, reason = build(row.get, call, n)
            if spot is not None:
                times.remember(t, spot.time)
        if spot is None:
            return reason
        # A spot keep refuses counts, but is not given.
        return spot if keep is None or keep(call) else None

    return parse


def _json_header(line: str) -> bool:
    line = line.strip()
    if not line.startswith("{"):
        return False
    try:
        row = json.loads(line)
    except (ValueError, RecursionError):
        return False
    return isinstance(row, dict) and all(name in row for name in REQUIRED)


csv_reader = Reader(_start_csv, sniff_header=_csv_header)
tsv_reader = line_reader(_tsv_parser, sniff_header=_tsv_header)
json_reader = line_reader(_json_parser, sniff_header=_json_header)

# SPDX-License-Identifier: MIT
"""The SQL that asks a ClickHouse spot archive (``wspr.rx``) for our frames.

The frame check runs in the server: a spot is let through only if its call
sign, locator and power make a WSPR frame the encoder could have made, the
same verdict ``framedecode.wspr_frame`` gives. Nothing the user typed is
pasted into the text: times and band arrive here as integers, the table name
only after it matched an identifier pattern. Only plain functions that
ClickHouse has had for years are used (``match``, ``length``, ``substring``,
``reinterpretAsUInt8``, ``toInt64``, ``toDateTime``, ``toUnixTimestamp``,
``indexOf``), so the public server and an old Debian one run the same text.
"""

from __future__ import annotations

import re
from typing import TYPE_CHECKING, Optional, Sequence

if TYPE_CHECKING:
    from .frame_slots import FrameSlots

#: The public archive's table of WSPR spots.
DEFAULT_TABLE = "wspr.rx"

#: What the station needs of a spot, in the order the result gives them.
COLUMNS = ("time", "tx_sign", "tx_loc", "power", "frequency", "snr", "rx_sign")

#: The result format: one the ClickHouse spot readers read.
FORMAT = "TSVWithNames"
SOURCE_KIND = "clickhouse-tsv"

# DateTime is a UInt32 of Unix seconds; the band an Int16.
FIRST_TIME, END_TIME = 0, 1 << 32
FIRST_BAND, END_BAND = -(1 << 15), 1 << 15

_TABLE = re.compile(r"[A-Za-z_][A-Za-z0-9_]*\.[A-Za-z_][A-Za-z0-9_]*\Z")

# The WSPR frame "SUUxxx llUU P": the call sign is the sequence character and
# the first five digits, the locator the next four, the power the last. The
# digits' alphabets are runs of character codes, so a digit is its code
# minus the first one's. Most significant first, as the frame check compares.
_CALL_DIGITS = ((2, 48, 10), (3, 48, 10), (4, 65, 26), (5, 65, 26), (6, 65, 26))   # (place, first code, radix)
_LOCATOR_DIGITS = ((1, 65, 18), (2, 65, 18), (3, 48, 10), (4, 48, 10))
_POWER_RADIX = 19
_CALL_PATTERN = "^[01Q][0-9]{2}[A-Z]{3}$"
_LOCATOR_PATTERN = "^[A-R]{2}[0-9]{2}$"


class QueryError(ValueError):
    """A value that cannot go into the query; ``what`` names it."""

    def __init__(self, what: str, reason: str) -> None:
        super().__init__(f"{what}: {reason}")
        self.what = what
        self.reason = reason


def checked_table(text: str) -> str:
    """The table name if it is ``database.table`` of plain identifiers."""
    if not _TABLE.match(text):
        raise QueryError("table", "not a name of the form database.table (letters, digits, _)")
    return text


def _integer(value: object, what: str, first: int, end: int) -> int:
    if type(value) is not int:
        raise QueryError(what, "not an integer")
    if not first <= value < end:
        raise QueryError(what, f"outside {first} ... {end - 1}")
    return value


def _digit(column: str, place: int, first: int) -> str:
    return f"(toInt64(reinterpretAsUInt8(substring({column}, {place}, 1))) - {first})"


def frame_value(power_levels: tuple[int, ...]) -> str:
    """The frame's mixed-radix value, from the spot's character codes and its
    power level's index. Computed in Int64 for every row (the server does not
    cut an AND short), where any bytes give a value far inside its range."""
    value = ""
    for column, digits in (("tx_sign", _CALL_DIGITS), ("tx_loc", _LOCATOR_DIGITS)):
        for place, first, radix in digits:
            value = _digit(column, place, first) if not value else f"({value}) * {radix} + {_digit(column, place, first)}"
    levels = ", ".join(str(level) for level in power_levels)
    return f"({value}) * {_POWER_RADIX} + (toInt64(indexOf([{levels}], power)) - 1)"


def frame_condition(power_levels: tuple[int, ...], frame_bits: int) -> str:
    """True for exactly the spots whose fields make one of our WSPR frames."""
    if len(power_levels) != _POWER_RADIX:
        raise ValueError("the power letters and levels disagree")
    levels = ", ".join(str(level) for level in power_levels)
    return " AND ".join((
        "length(tx_sign) = 6",
        f"match(tx_sign, '{_CALL_PATTERN}')",
        "length(tx_loc) = 4",
        f"match(tx_loc, '{_LOCATOR_PATTERN}')",
        f"power IN ({levels})",
        f"{frame_value(power_levels)} < {1 << frame_bits}",
    ))


def slots_condition(slots: Sequence[FrameSlots]) -> Optional[str]:
    """True for the spots whose sequence character and slot some schema's
    frames may have (``frame_slots``); None for no schema."""
    terms = []
    for found in slots:
        cycle = _integer(found.cycle, "cycle", 1, 1 << 40)
        for character in sorted(found.places):
            if character not in "01Q" or len(character) != 1:
                raise QueryError("sequence character", "not one of 0, 1, Q")
            term = f"substring(tx_sign, 1, 1) = '{character}'"
            if cycle > 1:
                places = ", ".join(str(_integer(place, "slot", 0, cycle)) for place in sorted(found.places[character]))
                term += f" AND intDiv(toUInt32(time), 120) % {cycle} IN ({places})"   # WSPR's slots
            terms.append(f"({term})")
    unique = list(dict.fromkeys(terms))
    return "(" + " OR ".join(unique) + ")" if unique else None


def spots_query(table: str, since: int, until: int, band: Optional[int], limit: int, *,
                frames_only: bool = True, slots: Sequence[FrameSlots] = ()) -> str:
    """The query for the spots of [since, until) (Unix seconds) on a band
    (every band if None), at most ``limit`` of them, in ``FORMAT``.

    The time goes out as Unix seconds: a DateTime would be written in the
    server's own time zone. ``frames_only=False`` leaves the frame check out (every spot).
    ``slots``: only the spots some of these schemas' records can use.

    The time is compared as the column itself, so that the server skips the
    partitions, parts and granules the span lies outside (by the band too,
    where one is given), and read first (PREWHERE): the other columns only
    for the rows within the span.
    """
    table = checked_table(table)
    since = _integer(since, "since", FIRST_TIME, END_TIME)
    until = _integer(until, "until", FIRST_TIME + 1, END_TIME + 1)
    limit = _integer(limit, "limit", 1, 1 << 40)
    if until <= since:
        raise QueryError("until", "not after since")
    where = []
    if band is not None:
        where.append(f"band = {_integer(band, 'band', FIRST_BAND, END_BAND)}")
    # until may be 2^32: the last second is until - 1.
    span = f"time >= toDateTime({since}) AND time <= toDateTime({until - 1})"
    condition = slots_condition(slots)
    if condition is not None:
        where.append(condition)
    if frames_only:
        import framedecode

        where.append(frame_condition(tuple(framedecode.WSPR_POWER_LEVELS), framedecode.frame_bits("wspr")))
    inner = ", ".join("time AS t" if name == "time" else name for name in COLUMNS)
    outer = ", ".join("toUnixTimestamp(t) AS time" if name == "time" else name for name in COLUMNS)
    # Sorted on every column, so that the same spots give the same bytes
    # (a source is known by its content) however the span was cut.
    order = ", ".join(COLUMNS)
    return (f"SELECT {outer} FROM (SELECT {inner} FROM {table} PREWHERE {span}"
            f"{' WHERE ' + ' AND '.join(where) if where else ''}) "
            f"ORDER BY {order} LIMIT {limit} FORMAT {FORMAT}")


__all__ = ["COLUMNS", "DEFAULT_TABLE", "FORMAT", "QueryError", "SOURCE_KIND", "checked_table",
           "frame_condition", "slots_condition", "spots_query"]

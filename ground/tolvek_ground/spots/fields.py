# SPDX-License-Identifier: MIT
"""Checks and conversions the readers share; each returns None for junk."""
from __future__ import annotations

import math
import re
from typing import Optional

# Spots after 2100 or before 1970 are junk in any source we read.
LATEST_TIME = 4102444800

# No RF frequency a source reports reaches this (in Hz).
MAX_HZ = 1e12

# No numeric field of any source needs more digits than this. A number with
# more is junk, and refusing it up front keeps every conversion from raising:
# int() refuses more than 4300 digits, and an int beyond a double overflows
# the float arithmetic it meets.
MAX_DIGITS = 20
# Characters of a decimal number's text: its digits, sign, point and exponent.
MAX_NUMBER_TEXT = MAX_DIGITS + 4

_DAYS_BEFORE_MONTH = (0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334)

# Bytes that were not UTF-8 (Lines turns them into U+FFFD). Other characters
# are kept as the source wrote them; whoever shows them escapes them.
has_junk = re.compile("\ufffd").search


def utc(year: int, month: int, day: int, hour: int, minute: int, second: int) -> Optional[int]:
    """Unix seconds of a UTC civil time, or None when it names no real instant."""
    if not (1970 <= year < 2100 and 1 <= month <= 12 and 0 <= hour < 24
            and 0 <= minute < 60 and 0 <= second < 60):
        return None
    leap = year % 4 == 0 and (year % 100 != 0 or year % 400 == 0)
    length = (31, 29 if leap else 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31)[month - 1]
    if not 1 <= day <= length:
        return None
    y = year - 1
    days = (y * 365 + y // 4 - y // 100 + y // 400 - 719162
            + _DAYS_BEFORE_MONTH[month - 1] + (month > 2 and leap) + day - 1)
    return ((days * 24 + hour) * 60 + minute) * 60 + second


def digits(text: str, width: int) -> bool:
    return len(text) == width and text.isascii() and text.isdigit()


def yymmdd_hhmm(date: str, time: str, seconds: int = 0) -> Optional[int]:
    if not (digits(date, 6) and digits(time, 4)):
        return None
    return utc(2000 + int(date[:2]), int(date[2:4]), int(date[4:]),
               int(time[:2]), int(time[2:]), seconds)


def integer_text(text: str) -> bool:
    """Whether text is written as a decimal integer, however many digits."""
    t = text.strip()
    body = t[1:] if t[:1] in ("-", "+") else t
    return body.isascii() and body.isdigit()


def integer(text: str) -> Optional[int]:
    """A plain decimal integer (optional sign) of at most MAX_DIGITS digits."""
    t = text.strip()
    body = t[1:] if t[:1] in ("-", "+") else t
    if not (len(body) <= MAX_DIGITS and body.isascii() and body.isdigit()):
        return None
    return int(t)


def number(text: str) -> Optional[float]:
    """A finite decimal number; 'nan', 'inf' and digit separators are junk."""
    t = text.strip()
    if len(t) > MAX_NUMBER_TEXT or not t.isascii() or "_" in t:
        return None
    try:
        value = float(t)
    except ValueError:
        return None
    return value if math.isfinite(value) else None


def frequency(text: str, exponent: str = "") -> Optional[float]:
    """A positive RF frequency in Hz; exponent "e6" for one written in MHz.

    Scaling by the exponent in the text (not by multiplying) gives the double
    nearest to what the source wrote, with no binary rounding noise.
    """
    t = text.strip()
    if len(t) > MAX_NUMBER_TEXT or not t.isascii() or "_" in t or "e" in t.lower():
        return None
    try:
        value = float(t + exponent)
    except ValueError:
        return None
    return value if 0 < value < MAX_HZ else None


def snr(text: str) -> Optional[int]:
    """An SNR as sources write it: an integer, or a float some programs print."""
    value = integer(text)
    if value is None:
        f = number(text)
        if f is None or f != int(f):
            return None
        value = int(f)
    return value if -999 <= value <= 999 else None


def plausible_time(t: Optional[int]) -> Optional[int]:
    return t if t is not None and 0 <= t < LATEST_TIME else None

# SPDX-License-Identifier: MIT
"""Times as the rehearsal reads and writes them: ISO 8601 in UTC."""

from __future__ import annotations

import argparse
import calendar
import re
import time

_ISO = re.compile(r"(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{1,3}))?)?)?Z?\Z")


def parse_time(text: str) -> float:
    """An ISO 8601 date or date-time in UTC, or Unix seconds."""
    if re.fullmatch(r"[0-9]{1,10}(\.[0-9]+)?", text):
        return float(text)
    m = _ISO.match(text)
    if not m:
        raise argparse.ArgumentTypeError(f"{text!r} is neither an ISO 8601 date or time in UTC nor Unix seconds")
    year, month, day, hour, minute, second = (int(v or 0) for v in m.groups()[:6])
    try:
        seconds = calendar.timegm((year, month, day, hour, minute, second, 0, 0, 0))
        time.gmtime(seconds)
    except (ValueError, OverflowError):
        raise argparse.ArgumentTypeError(f"{text!r} is no date") from None
    return seconds + int((m.group(7) or "0").ljust(3, "0")) / 1000.0


def iso_ms(ms: int) -> str:
    """Unix milliseconds as the transmit log writes them."""
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(ms // 1000)) + f".{ms % 1000:03d}Z"

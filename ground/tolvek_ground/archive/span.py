# SPDX-License-Identifier: MIT
"""The span a query asks for, and the name its spots go by; the name and
identity a followed archive goes by."""

from __future__ import annotations

import hashlib
import math
import urllib.parse
from typing import Optional

from ..times import iso_time
from .sql import END_TIME, FIRST_TIME

DAY_SECONDS = 86_400


def span(since: Optional[float], until: Optional[float], now: float) -> tuple[int, int]:
    """Whole seconds [since, until): every spot of the times asked for;
    ``ValueError`` when nothing lies between them."""
    end = math.ceil(until if until is not None else now)
    start = math.floor(since) if since is not None else end - DAY_SECONDS
    start = max(start, FIRST_TIME)
    end = min(end, END_TIME)
    if end <= start:
        raise ValueError("--until must lie after --since")
    return start, end


def source_name(url: str, table: str, band: Optional[int], since: int, until: int) -> str:
    """How the fetched spots are named in summaries and the store; without
    the URL's credentials and parameters, which may hold a password."""
    parts = urllib.parse.urlsplit(url)
    host = parts.netloc.rpartition("@")[2]
    where = urllib.parse.urlunsplit((parts.scheme, host, parts.path or "/", "", ""))
    bands = "every band" if band is None else f"band {band}"
    return f"{where} {table} {bands} {iso_time(since)} ... {iso_time(until)}"


#: How a followed archive is known as a source.
FOLLOWED_KIND = "archive-follow"


def _where(url: str) -> str:
    parts = urllib.parse.urlsplit(url)
    return urllib.parse.urlunsplit((parts.scheme, parts.netloc.rpartition("@")[2], parts.path or "/", "", ""))


def followed_identity(url: str, table: str, flight: str) -> tuple[str, int]:
    """The content a followed archive is known by in the store for one
    flight (SHA-256 and size 0): its server and table, without the URL's
    credentials, so that every run following them goes on from the same
    position; and the flight, whose position is its own (a flight followed
    later starts from its own lookback, not another's)."""
    text = f"archive followed\n{_where(url)}\n{table}\n{flight}\n"
    return hashlib.sha256(text.encode("utf-8")).hexdigest(), 0


def followed_name(url: str, table: str) -> str:
    return f"{_where(url)} {table} followed"

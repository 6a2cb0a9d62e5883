# SPDX-License-Identifier: MIT
"""Fixture paths and small functions the spot reader tests share."""
from __future__ import annotations

import calendar
import os
import tempfile
from typing import Optional

from tolvek_ground.spots import QuickFilter, open_spots

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")

# Each hand-made or server-made fixture and the kind it is.
FIXTURE_KINDS = {
    "wspr_spots.txt": "wsprd-spots",
    "ALL_WSPR.TXT": "all-wspr",
    "ALL_WSPR_wspr4.TXT": "all-wspr",
    "ALL.TXT": "all-txt",
    "ALL_notes.TXT": "all-txt",
    "ALL_wsjtx1.TXT": "all-txt",
    "wsprnet.csv": "wsprnet",
    "clickhouse.csv": "clickhouse-csv",
    "clickhouse.tsv": "clickhouse-tsv",
    "clickhouse_subset.tsv": "clickhouse-tsv",
    "clickhouse_null.csv": "clickhouse-csv",
    "clickhouse_null.tsv": "clickhouse-tsv",
    "clickhouse.jsonl": "clickhouse-json",
}


def fixture(name: str) -> str:
    return os.path.join(FIXTURES, name)


def fixture_bytes(name: str) -> bytes:
    with open(fixture(name), "rb") as f:
        return f.read()


def utc(text: str) -> int:
    """'YYYY-MM-DD hh:mm' as Unix seconds, by the standard library."""
    return calendar.timegm(tuple(int(x) for x in text.replace("-", " ").replace(":", " ").split()) + (0,) * 3)


class TempFiles:
    """Files written for one test, removed after it (mix into a TestCase)."""

    def write(self, data: bytes, suffix: str = "") -> str:
        f = tempfile.NamedTemporaryFile(suffix=suffix, delete=False)
        with f:
            f.write(data)
        self.addCleanup(os.unlink, f.name)  # type: ignore[attr-defined]
        return f.name


def read_all(path: str, kind: Optional[str] = None, keep=None):
    """(kind, spots, stats) of a whole source; ``keep``: a quick filter's rule of the test's own."""
    with open_spots(path, kind, keep=None if keep is None else QuickFilter(None, keep)) as f:
        spots = list(f)
    return f.kind, spots, f.stats

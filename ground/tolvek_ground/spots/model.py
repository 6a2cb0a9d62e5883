# SPDX-License-Identifier: MIT
"""The records a spot reader yields, the tally it keeps, and its one error."""
from __future__ import annotations

import collections
import dataclasses
from typing import NamedTuple, Optional

#: How many skipped lines ReadStats names by file and line, for summaries.
FIRST_SKIPPED = 5

#: Reasons that are bookkeeping, not trouble: counted, but not named.
QUIET_REASONS = frozenset({"blank line", "header", "continued record"})


class SourceError(Exception):
    """A missing or unreadable file, or one that is no spot source at all."""

    def __init__(self, path: str, reason: str) -> None:
        super().__init__(f"{path}: {reason}")
        self.path = path
        self.reason = reason


class Spot(NamedTuple):
    time: int  # Unix seconds, UTC, of the slot start as the source reports it
    mode: str  # "wspr" | "ft4" | "jt9"
    frequency_hz: float  # RF frequency
    snr: int
    reporter: str  # "" where the source does not say (a station's own files)
    reporter_grid: str
    callsign: str
    locator: str
    power_dbm: Optional[int]
    message: str
    line: int  # 1-based line number in its source


@dataclasses.dataclass
class ReadStats:
    """What a reader has seen so far: lines == spots + sum(skipped.values())."""

    lines: int = 0
    spots: int = 0
    skipped: collections.Counter = dataclasses.field(default_factory=collections.Counter)
    first_skipped: list = dataclasses.field(default_factory=list)  # (path, line, reason)
    #: Where a read broke off, if it did: the last whole line read and why;
    #: the rest of the source (whatever it holds) is not read.
    broke: Optional[tuple[int, str]] = None

    def break_off(self, path: str, reason: str) -> None:
        """The read broke off: counted as one more line, skipped with its reason."""
        self.broke = (self.lines, reason)
        self.lines += 1
        self.skip(path, self.lines, reason)

    def skip(self, path: str, line: int, reason: str) -> None:
        self.skipped[reason] += 1
        if reason not in QUIET_REASONS and len(self.first_skipped) < FIRST_SKIPPED:
            self.first_skipped.append((path, line, reason))

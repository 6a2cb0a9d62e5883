# SPDX-License-Identifier: MIT
"""What a run of the pipeline read, used and skipped, per source and in all."""

from __future__ import annotations

import collections
from dataclasses import dataclass, field
from typing import Optional


@dataclass
class SourceSummary:
    """What reading one source gave."""

    name: str
    kind: str = ""
    lines: int = 0
    spots: int = 0
    candidate_spots: int = 0                 # spots that became receptions of candidate frames
    candidate_frames: int = 0                # distinct frames among them
    skipped: collections.Counter = field(default_factory=collections.Counter)
    first_skipped: list[tuple[str, int, str]] = field(default_factory=list)
    already_stored: bool = False             # the same content was ingested before
    broke: Optional[tuple[int, str]] = None  # the reading broke off after this line, for this reason
    taken: bool = False                      # another run was storing it meanwhile: left to that run


@dataclass
class Summary:
    sources: list[SourceSummary] = field(default_factory=list)
    windows: int = 0                         # windows whose records were made
    records: collections.Counter = field(default_factory=collections.Counter)   # status -> count, in those windows

    def total(self, name: str) -> int:
        return sum(getattr(source, name) for source in self.sources)

    def skipped(self) -> collections.Counter:
        total: collections.Counter = collections.Counter()
        for source in self.sources:
            total.update(source.skipped)
        return total

    def broken(self) -> list[SourceSummary]:
        """The sources whose reading broke off before their end."""
        return [source for source in self.sources if source.broke is not None]

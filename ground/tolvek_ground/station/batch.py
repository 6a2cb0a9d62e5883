# SPDX-License-Identifier: MIT
"""A batch: what one commit stores of a source.

A source goes into the store batch by batch, each in one transaction with
how far the source is then stored (its ``Position``) and what reading it
has found so far (its ``Tally``), so that a run killed at any point leaves
a consistent store and running it again finishes the work.
"""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import TYPE_CHECKING, Mapping, Optional


if TYPE_CHECKING:
    from ..assemble.columns import FrameColumns


@dataclass(frozen=True)
class Position:
    """How far a source is stored: every spot up to ``line``, and with
    ``done`` all of it."""

    line: int = 0
    done: bool = False


#: Where a source not stored before starts.
START = Position()
#: Lines read between two commits.
DEFAULT_BATCH_LINES = 100_000


@dataclass(frozen=True)
class Tally:
    """What reading a source has found so far: its lines, the spots among
    them, and the lines skipped by reason (all of it once the source is read)."""

    lines: int = 0
    spots: int = 0
    skipped: Mapping[str, int] = field(default_factory=dict)
    #: (path, line, reason) of the first lines skipped, for the summary.
    first_skipped: tuple[tuple[str, int, str], ...] = ()
    #: Where the reading broke off (the last whole line, why): the source
    #: is then not stored in full, whatever follows the break.
    broke: Optional[tuple[int, str]] = None


@dataclass(frozen=True)
class Batch:
    """The candidate frames of a run of a source's lines, the position the
    source is stored up to with them, and the tally as the reading stood."""

    frames: FrameColumns
    position: Position
    tally: Tally

    @property
    def weight(self) -> int:
        """About the bytes the batch holds, for bounds on what waits to be stored."""
        return 256 + 64 * len(self.frames) + 128 * self.frames.receptions


def empty_batch(position: Position, tally: Tally) -> Batch:
    from ..assemble.columns import NO_FRAMES   # this module is also the command line's, which needs no frames

    return Batch(NO_FRAMES, position, tally)

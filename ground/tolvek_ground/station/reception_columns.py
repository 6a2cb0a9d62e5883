# SPDX-License-Identifier: MIT
"""The receptions of a frame as columns, as the decoding library's scan gives
them: stored without a Python object per reception."""

from __future__ import annotations

from itertools import repeat
from typing import Iterator, Sequence


class ReceptionColumns:
    """Receivers' names, SNRs, frequencies, lines and locators ("" where the
    source gives none), a list each, in the order of the receivers."""

    __slots__ = ("reporters", "snrs", "frequencies", "lines", "grids")

    def __init__(self, reporters: Sequence[str], snrs: Sequence[int], frequencies: Sequence[float],
                 lines: Sequence[int], grids: Sequence[str]) -> None:
        self.reporters, self.snrs, self.frequencies, self.lines = reporters, snrs, frequencies, lines
        self.grids = grids

    def __len__(self) -> int:
        return len(self.reporters)

    def rows(self, frame_id: int, source_id: int) -> Iterator[tuple]:
        """The store's rows: (frame, reporter, snr, frequency, source, line, grid or None)."""
        return zip(repeat(frame_id), self.reporters, self.snrs, self.frequencies, repeat(source_id), self.lines,
                   (grid or None for grid in self.grids))

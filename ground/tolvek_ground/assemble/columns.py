# SPDX-License-Identifier: MIT
"""Candidate receptions as columns, and the one grouping of them into frames.

Receptions are gathered in the order they are read (``Receptions``), from
spots or as the decoding library's scan gives them, and ``group`` makes the
candidate frames of a batch of them: one frame per slot and text, with one
reception per receiver. A receiver that reports the same frame twice counts
once, with its best SNR (and the frequency of that report; among equal SNRs
the lowest frequency, and among equal reports the first), so that the result
does not depend on the order of the spots. Receivers are told apart by call
sign, ignoring case and surrounding blanks; spots that name no receiver (a
station's own files) are one receiver.

The frames come out as compact columns (``FrameColumns``), as a batch holds
them until it is stored.
"""

from __future__ import annotations

from array import array
from dataclasses import dataclass
from itertools import compress
from operator import itemgetter, ne
from typing import TYPE_CHECKING, Callable, Optional, Sequence

from ..records.slots import slot_start
from .types import CandidateFrame, Reception

if TYPE_CHECKING:
    from ..spots import Spot
    from ..spots.bulk_road import ScanReceptions


class Receptions:
    """Candidate receptions in the order read, as columns: frame (its slot and
    text), receiver (as receivers are told apart), its locator as the source
    gives it (None for none), SNR, frequency in Hz, line."""

    __slots__ = ("frames", "reporters", "grids", "snrs", "frequencies", "lines")

    def __init__(self) -> None:
        self.frames: list[tuple[int, str]] = []
        self.reporters: list[str] = []
        self.grids: list[Optional[str]] = []
        self.snrs: list[int] = []
        self.frequencies: list[float] = []
        self.lines: list[int] = []

    def __len__(self) -> int:
        return len(self.frames)

    def add_spot(self, slot: int, frame: str, spot: Spot) -> None:
        """A spot's reception of the frame in the slot."""
        self.frames.append((slot, frame))
        self.reporters.append(spot.reporter.strip().upper())
        self.grids.append(spot.reporter_grid or None)
        self.snrs.append(spot.snr)
        self.frequencies.append(float(spot.frequency_hz))
        self.lines.append(spot.line)

    def extend(self, columns: ScanReceptions, start: int = 0, stop: Optional[int] = None) -> None:
        """Receptions ``start`` ... ``stop`` of columns with the same names
        (the scan's), whose receivers are told apart already."""
        self.frames += columns.frames[start:stop]
        self.reporters += columns.reporters[start:stop]
        self.grids += columns.grids[start:stop]
        self.snrs += columns.snrs[start:stop]
        self.frequencies += columns.frequencies[start:stop]
        self.lines += columns.lines[start:stop]


@dataclass(frozen=True)
class FrameColumns:
    """The candidate frames of a batch, sorted by slot and text, and their
    receptions, one per receiver of each frame, as columns: a frame's slot
    and text; a reception's frame (its index), receiver, locator (None for
    none), SNR, frequency and line."""

    slots: array
    texts: tuple[str, ...]
    frames: Sequence[int]
    reporters: Sequence[str]
    grids: Sequence[Optional[str]]
    snrs: Sequence[int]
    frequencies: Sequence[float]
    lines: Sequence[int]

    def __len__(self) -> int:
        """Frames."""
        return len(self.slots)

    @property
    def receptions(self) -> int:
        return len(self.frames)

    def candidate_frames(self, slot_seconds: float, sequence: Callable[[str], Optional[int]]) -> list[CandidateFrame]:
        """The frames as ``CandidateFrame``, their receptions by receiver."""
        frames = [CandidateFrame(slot_start(slot, slot_seconds), slot, text, sequence(text), [])
                  for slot, text in zip(self.slots, self.texts)]
        for frame, reporter, grid, snr, frequency, line in zip(self.frames, self.reporters, self.grids, self.snrs,
                                                                self.frequencies, self.lines):
            frames[frame].receptions.append(Reception(reporter, snr, frequency, line, grid or ""))
        for frame in frames:
            frame.receptions.sort(key=lambda reception: reception.reporter)
        return frames


NO_FRAMES = FrameColumns(array("q"), (), (), (), (), (), (), ())


def group(receptions: Receptions) -> FrameColumns:
    """The candidate frames of the receptions (see the module's words)."""
    count = len(receptions)
    if not count:
        return NO_FRAMES
    frames, snrs, frequencies = receptions.frames, receptions.snrs, receptions.frequencies
    keys = list(zip(frames, receptions.reporters))
    best = dict(zip(keys, range(count)))      # the last report of each receiver of each frame
    if len(best) < count:
        # Some receiver reported a frame more than once: of its reports, the
        # best wins, the earlier among equals. Only those reports are looked
        # at one by one: the reports that are not their key's last.
        def better(index: int, than: int) -> bool:
            return snrs[index] > snrs[than] or (snrs[index] == snrs[than] and frequencies[index] < frequencies[than])

        winners: dict[tuple, int] = {}
        positions = range(count)
        for index in compress(positions, map(ne, map(best.__getitem__, keys), positions)):
            key = keys[index]
            known = winners.get(key)
            if known is None or better(index, known):
                winners[key] = index
        for key, index in winners.items():
            if not better(best[key], index):
                best[key] = index
    columns: tuple[Sequence, ...] = (frames, receptions.reporters, receptions.grids, snrs, frequencies,
                                     receptions.lines)
    if len(best) < count:
        chosen = list(best.values())
        take: Callable[[Sequence], tuple] = itemgetter(*chosen) if len(chosen) > 1 else (
            lambda column: (column[chosen[0]],))
        columns = tuple(map(take, columns))
    chosen_frames, reporters, grids, chosen_snrs, chosen_frequencies, lines = columns
    frame_keys = sorted(set(chosen_frames))
    index_of = {key: index for index, key in enumerate(frame_keys)}
    return FrameColumns(
        array("q", [slot for slot, _ in frame_keys]), tuple(text for _, text in frame_keys),
        list(map(index_of.__getitem__, chosen_frames)), reporters, grids, chosen_snrs, chosen_frequencies, lines)

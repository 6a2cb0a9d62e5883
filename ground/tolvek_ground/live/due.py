# SPDX-License-Identifier: MIT
"""Which records a live run shows, and when.

A record that frames heard in this run complete is due at once; one still
partial (or rejected) once its last slot and the grace time after it have
passed, and only once. Records made of frames heard before this run alone
are not shown. What is remembered is forgotten two days after its slot.
"""

from __future__ import annotations

from typing import Iterable

from ..assemble import CandidateFrame
from ..records import Schema
from ..station import RecordRow

# How long records are remembered (shown, in memory) after their slot.
MEMORY_SECONDS = 2 * 86_400


class DueRecords:
    def __init__(self, schema: Schema, grace: float) -> None:
        self.schema = schema
        self.grace = grace
        self._windows: dict[int, list[RecordRow]] = {}
        self._live: set[tuple[int, str]] = set()
        self._shown: set[tuple[int, tuple]] = set()
        self._settled: set[int] = set()

    def heard(self, frames: Iterable[CandidateFrame]) -> None:
        """Frames heard in this run: records holding one may be shown."""
        self._live.update((frame.slot, frame.text) for frame in frames)

    def resume(self, rows: Iterable[RecordRow], window_slots: int, now: float) -> None:
        """Records stored before this run, as a run of the same source that
        showed what was due up to ``now`` left them: those it showed (complete
        ones, and the others past their deadline) are not shown again; the
        others fall due as if heard in this run."""
        interval = self.schema.interval_slots
        for row in rows:
            self._windows.setdefault(row.slot // window_slots, []).append(row)
            if row.status == "complete" or now >= self.deadline(row):
                self._shown.add((row.slot, row.frames))
                self._settled.add(row.slot)
            else:
                self._live.update((row.slot + position * interval, text)
                                  for position, text in enumerate(row.frames) if text is not None)

    def made(self, window: int, rows: list[RecordRow]) -> None:
        """A window's records, as ``Pipeline.assemble`` made them again."""
        self._windows[window] = rows

    def _heard_live(self, row: RecordRow) -> bool:
        interval = self.schema.interval_slots
        return any(text is not None and (row.slot + position * interval, text) in self._live
                   for position, text in enumerate(row.frames))

    def deadline(self, row: RecordRow) -> float:
        """When the reports of a record's last slot have all come in."""
        last = row.slot + (self.schema.frames_per_record - 1) * self.schema.interval_slots
        return (last + 1) * self.schema.slot_seconds + self.grace

    def due(self, now: float) -> list[RecordRow]:
        """The records due at ``now`` and not shown yet, each returned once."""
        found = []
        for window in sorted(self._windows):
            for row in self._windows[window]:
                if not self._heard_live(row):
                    continue
                key = (row.slot, row.frames)
                if row.status == "complete":
                    if key in self._shown:
                        continue
                elif row.slot in self._settled or now < self.deadline(row):
                    continue
                self._shown.add(key)
                self._settled.add(row.slot)
                found.append(row)
        self._forget(now)
        return found

    def _forget(self, now: float) -> None:
        oldest = (now - MEMORY_SECONDS) / self.schema.slot_seconds
        forgot = False
        for window in list(self._windows):
            if all(row.slot < oldest for row in self._windows[window]):
                del self._windows[window]
                forgot = True
        if forgot:
            self._live = {key for key in self._live if key[0] >= oldest}
            self._shown = {key for key in self._shown if key[0] >= oldest}
            self._settled = {slot for slot in self._settled if slot >= oldest}

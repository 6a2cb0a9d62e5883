# SPDX-License-Identifier: MIT
"""The station pipeline: spots in, records out, over a store.

Every road a spot takes (a spot file, the archive's query, WSJT-X's UDP
messages, and ``decode`` on a store in memory) goes through one
``Pipeline``. A source enters it as a ``Feed``; spots added to the feed are
committed in batches, each in one transaction with how far the source was
read, so a run killed at any point leaves a consistent store and running it
again finishes the work. Only candidate frames and their receptions are
stored, each reception with its source and line. ``assemble`` then makes
the records of every window a commit touched (see ``windows``).
"""

from __future__ import annotations

import collections
import dataclasses
import os
import signal
from dataclasses import dataclass, field
from typing import Callable, Mapping, Optional, Sequence

from ..assemble import DEFAULT_TOLERANCES, CandidateFrame, Tolerances, candidate_frames, keep_for
from ..records import Schema
from ..spots import Spot
from .store import RecordRow, Store
from .windows import neighbours, window_records, window_slots

# Makes a run kill itself after committing this many batches or windows
# ("batches:N", "windows:N"), so that tests interrupt it at a known point.
_KILL_VARIABLE = "TOLVEK_GROUND_KILL_AFTER"


class _KillSwitch:
    def __init__(self) -> None:
        what, _, count = os.environ.get(_KILL_VARIABLE, "").partition(":")
        self._what = what
        self._left = int(count) if count.isdigit() else -1

    def passed(self, what: str) -> None:
        if what == self._what and self._left > 0:
            self._left -= 1
            if self._left == 0:
                os.kill(os.getpid(), signal.SIGKILL)


def layout(schema: Schema) -> str:
    """What a schema's records depend on: its identity (fields and check) and its timing."""
    return (schema.identity + f"interval_slots {schema.interval_slots}\n"
            f"start_slots {schema.start_every} {schema.start_offset}\n")


@dataclass
class Assembled:
    """What ``Pipeline.assemble`` made."""

    windows: int = 0
    records: collections.Counter = field(default_factory=collections.Counter)   # status -> count


class Feed:
    """One source going into the store. ``add`` spots, then ``commit``
    them together with how far the source was read."""

    def __init__(self, pipeline: Pipeline, source_id: int, line: int, done: bool) -> None:
        self._pipeline = pipeline
        self.id = source_id
        self.line = line                      # lines up to this one were stored before
        self.done = done                      # the whole source was stored before
        self.candidate_spots = 0              # receptions of candidate frames, over this run
        self.frame_ids: set[int] = set()      # the candidate frames, new or already stored
        self._batch: list[Spot] = []

    def add(self, spot: Spot) -> None:
        self._batch.append(spot)

    def commit(self, line: int, done: bool, lines: int, spots: int, skipped: Mapping[str, int]) -> list[CandidateFrame]:
        """Stores the spots added since the last commit and notes that the
        source is stored up to ``line`` (``done``: all of it), with the
        tally of its ``lines``, ``spots`` and ``skipped`` reasons. Returns
        the candidate frames among the spots."""
        pipeline = self._pipeline
        store = pipeline.store
        with store.transaction():
            stored = pipeline.store_spots(self._batch, self.id)
            frames = [frame for _, frame in stored]
            added = sum(len(frame.receptions) for frame in frames)
            store.set_progress(self.id, pipeline.schema.name, line, done, lines, spots, added,
                               {str(reason): count for reason, count in skipped.items()})
        self._batch.clear()
        self.line, self.done = line, done
        self.candidate_spots += added
        self.frame_ids.update(frame_id for frame_id, _ in stored)
        pipeline.kill.passed("batches")
        return frames


class Pipeline:
    """Spots of one schema into a store, and the records they make."""

    def __init__(self, store: Store, schema: Schema, tolerances: Tolerances = DEFAULT_TOLERANCES) -> None:
        self.store = store
        self.schema = schema
        self.tolerances = tolerances
        self.window_slots = window_slots(schema)
        #: The quick filter readers apply before they build a spot.
        self.keep = keep_for(schema)
        self.kill = _KillSwitch()
        with store.transaction():
            store.register_schema(
                schema.name, schema.format, layout(schema), schema.definition, [f.name for f in schema.fields],
                schema.slot_seconds, self.window_slots, dataclasses.asdict(tolerances))

    def feed(self, name: str, kind: str, *, content: Optional[tuple[str, int]] = None,
             mtime: Optional[float] = None) -> Feed:
        """The feed of a source, known by its ``content`` (SHA-256 and size):
        a source stored before resumes where it stopped, or is ``done``.
        Without ``content`` the source is new whatever it holds (a live
        stream, or ``decode`` reading the same file twice)."""
        store = self.store
        sha256, size = content if content is not None else (os.urandom(16).hex(), 0)
        source_id = store.find_source(sha256, size)
        line, done = 0, False
        if source_id is not None:
            progress = store.progress(source_id, self.schema.name)
            line, done = progress.line, progress.done
        if not done:
            with store.transaction():
                source_id = store.source_id(sha256, size, name, mtime, kind)
        assert source_id is not None
        return Feed(self, source_id, line, done)

    def store_spots(self, spots: Sequence[Spot], source_id: int) -> list[tuple[int, CandidateFrame]]:
        """Stores the candidate frames among ``spots`` with their receptions,
        each with its line, and marks the windows whose records they may
        change. Returns each frame with its id. Call inside a transaction."""
        if not spots:
            return []
        store, name, slots = self.store, self.schema.name, self.window_slots
        frames = candidate_frames(spots, self.schema)
        dirty: set[int] = set()
        stored = []
        for frame in frames:
            frame_id, new = store.add_frame(name, frame.slot, frame.time, frame.text, frame.sequence)
            stored.append((frame_id, frame))
            added = store.add_spots(
                (frame_id, r.reporter, r.snr, r.frequency_hz, source_id, r.line, r.grid or None)
                for r in frame.receptions)
            if new or added:
                dirty.update(neighbours(frame.slot // slots))
        store.mark_dirty(name, dirty)
        return stored

    def assemble(self, made: Optional[Callable[[int, list[RecordRow]], None]] = None) -> Assembled:
        """Makes the records of every window marked dirty, one transaction a
        window (and of windows an earlier, interrupted run left); ``made``
        is given each window and its records once stored."""
        store, schema, slots = self.store, self.schema, self.window_slots
        result = Assembled()
        for window in store.dirty_windows(schema.name):
            # Frames are read in the transaction that replaces the records, so a
            # concurrent run cannot add a frame (and mark the window) in between.
            with store.transaction():
                frames = store.frames_between(schema.name, (window - 1) * slots, (window + 2) * slots - 1)
                rows = window_records(frames, window, slots, schema, self.tolerances)
                store.replace_window(schema.name, window, slots, rows)
            result.windows += 1
            result.records.update(row.status for row in rows)
            if made is not None:
                made(window, rows)
            self.kill.passed("windows")
        return result

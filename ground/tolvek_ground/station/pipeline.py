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
from typing import TYPE_CHECKING, Callable, Mapping, Optional, Sequence

from ..assemble import DEFAULT_TOLERANCES, CandidateFrame, Tolerances, candidate_frames, keep_for
from ..records import Schema
from ..spots import Spot
from .parallel_assembly import ParallelAssembly
from .reception_columns import ReceptionColumns
from .store import RecordRow, Store
from .windows import neighbours, window_records, window_slots

if TYPE_CHECKING:
    from .assembly_pool import AssemblyPool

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
        frames = candidate_frames(self._batch, self._pipeline.schema) if self._batch else []
        self._batch.clear()
        self.commit_frames(frames, line, done, lines, spots, skipped)
        return frames

    def commit_frames(self, frames: Sequence[CandidateFrame], line: int, done: bool, lines: int, spots: int,
                      skipped: Mapping[str, int]) -> None:
        """``commit`` of the candidate frames of a batch made already, as
        ``candidate_frames`` makes them of its spots."""
        pipeline = self._pipeline
        store = pipeline.store
        with store.transaction():
            stored = pipeline.store_frames(frames, self.id)
            added = sum(len(frame.receptions) for frame in frames)
            store.set_progress(self.id, pipeline.schema.name, line, done, lines, spots, added,
                               {str(reason): count for reason, count in skipped.items()})
        self.line, self.done = line, done
        self.candidate_spots += added
        self.frame_ids.update(stored)
        pipeline.kill.passed("batches")
        if pipeline.parallel is not None and frames:
            pipeline.parallel.settle(max(frame.slot for frame in frames))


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
        #: Set by ``use_pool``: windows made by worker processes.
        self.parallel: Optional[ParallelAssembly] = None
        with store.transaction():
            store.register_schema(
                schema.name, schema.format, layout(schema), schema.definition, [f.name for f in schema.fields],
                schema.slot_seconds, self.window_slots, dataclasses.asdict(tolerances))

    def use_pool(self, pool: Optional[AssemblyPool]) -> None:
        """Makes windows with the pool's workers from now on (None: in this
        process again). The store must be a file the workers can read."""
        self.parallel = None if pool is None else ParallelAssembly(self, pool)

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

    def store_spots(self, spots: Sequence[Spot], source_id: int) -> list[int]:
        """Stores the candidate frames among ``spots`` with their receptions,
        each with its line, and marks the windows whose records they may
        change. Returns the frames' ids. Call inside a transaction."""
        if not spots:
            return []
        return self.store_frames(candidate_frames(spots, self.schema), source_id)

    def store_frames(self, frames: Sequence[CandidateFrame], source_id: int) -> list[int]:
        """``store_spots`` of candidate frames made already (their receptions
        may come as ``ReceptionColumns``)."""
        store, name, slots = self.store, self.schema.name, self.window_slots
        dirty: set[int] = set()
        stored = store.add_frames(name, [(frame.slot, frame.time, frame.text, frame.sequence) for frame in frames])
        # The receptions of new frames in one go, as columns; a frame stored
        # before keeps the receptions it has, and marks its window only if
        # one is added.
        ids: list[int] = []
        reporters: list[str] = []
        snrs: list[int] = []
        frequencies: list[float] = []
        lines: list[Optional[int]] = []
        grids: list[Optional[str]] = []
        for frame, (frame_id, new) in zip(frames, stored):
            receptions = frame.receptions
            if new:
                ids += [frame_id] * len(receptions)
                if isinstance(receptions, ReceptionColumns):
                    reporters += receptions.reporters
                    snrs += receptions.snrs
                    frequencies += receptions.frequencies
                    lines += receptions.lines
                    grids += [grid or None for grid in receptions.grids]
                else:
                    for reception in receptions:
                        reporters.append(reception.reporter)
                        snrs.append(reception.snr)
                        frequencies.append(reception.frequency_hz)
                        lines.append(reception.line)
                        grids.append(reception.grid or None)
                dirty.update(neighbours(frame.slot // slots))
                continue
            if isinstance(receptions, ReceptionColumns):
                added = store.add_spots(receptions.rows(frame_id, source_id))
            else:
                added = store.add_spots(
                    (frame_id, r.reporter, r.snr, r.frequency_hz, source_id, r.line, r.grid or None)
                    for r in receptions)
            if added:
                dirty.update(neighbours(frame.slot // slots))
        if ids:
            store.add_spot_columns(ids, reporters, snrs, frequencies, source_id, lines, grids)
        store.mark_dirty(name, dirty)
        if self.parallel is not None:
            self.parallel.marked(dirty)
        return [frame_id for frame_id, _ in stored]

    def assemble(self, made: Optional[Callable[[int, list[RecordRow]], None]] = None) -> Assembled:
        """Makes the records of every window marked dirty, one transaction a
        window (and of windows an earlier, interrupted run left); ``made``
        is given each window and its records once stored."""
        if self.parallel is not None and made is None:
            return self.parallel.finish()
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

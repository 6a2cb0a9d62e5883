# SPDX-License-Identifier: MIT
"""The station pipeline: spots in, records out, over a store.

Every road a spot takes (a spot file, the archive's query, WSJT-X's UDP
messages, PSK Reporter's feed, and ``decode`` on a store in memory) goes
through one ``Pipeline``. A source enters it as a ``Feed``, which stores it
batch by batch (see ``batch``): a file's batches as ``reading`` makes them,
a live source's spots as they are added. Only candidate frames and their
receptions are stored, each reception with its source and line; a commit
marks the windows whose records its frames may change, and the pipeline's
``Assembly``, which it is handed, makes their records (see ``assembly``).

Each batch's transaction claims the source: it stores only if the source
stands where this feed last left it. So two runs reading one file at once
(two cron jobs overlapping) store it once; the one that finds the other
ahead leaves the file to it (``SourceTaken``).
"""

from __future__ import annotations

import dataclasses
import os
from typing import Optional

from ..assemble import DEFAULT_TOLERANCES, CandidateFrame, Tolerances
from ..assemble.candidates import add_candidates, sequence_of
from ..assemble.columns import Receptions, group
from ..records import Schema
from ..records.slots import slot_start
from ..spots import Spot, quick_filter
from .assembly import Assembled, Assembly, Made, SerialAssembly
from .batch import START, Batch, Position, Tally
from .store import Store
from .windows import touched, window_slots


def layout(schema: Schema) -> str:
    """What a schema's records depend on: its identity (fields and check) and its timing."""
    return (schema.identity + f"interval_slots {schema.interval_slots}\n"
            f"start_slots {schema.start_every} {schema.start_offset}\n")


class SourceTaken(Exception):
    """Another run stored part of source ``source_id`` since this feed
    began: it is reading the same content, which is left to it."""

    def __init__(self, source_id: int, name: str) -> None:
        super().__init__(f"{name}: read by another run meanwhile")
        self.source_id = source_id
        self.name = name


class Feed:
    """One source going into the store, stored up to ``position``."""

    def __init__(self, pipeline: Pipeline, source_id: int, position: Position, name: str = "") -> None:
        self._pipeline = pipeline
        self.id = source_id
        self.name = name
        self.position = position               # as stored before this run, then as this run stored it
        self.candidate_spots = 0               # receptions of candidate frames, over this run
        self.frame_ids: set[int] = set()       # the candidate frames, new or already stored
        self._spots: list[Spot] = []

    def add(self, spot: Spot) -> None:
        """A spot of a live source, stored at the next ``commit``."""
        self._spots.append(spot)

    def commit(self, position: Position, tally: Tally) -> list[CandidateFrame]:
        """Stores the spots added since the last commit as a batch, the source
        stored up to ``position`` with ``tally``; returns their candidate frames."""
        schema = self._pipeline.schema
        receptions = Receptions()
        add_candidates(self._spots, schema, receptions)
        self._spots.clear()
        batch = Batch(group(receptions), position, tally)
        self.store(batch)
        return batch.frames.candidate_frames(schema.slot_seconds, sequence_of(schema.format))

    def store(self, batch: Batch) -> None:
        """Stores a batch in one transaction with the position and tally it
        brings the source to, and tells the assembly the windows it marked.
        ``SourceTaken`` (nothing stored) if another run moved the source on."""
        pipeline = self._pipeline
        store, schema = pipeline.store, pipeline.schema
        frames = batch.frames
        sequence = pipeline.sequence
        with store.transaction():
            stood = store.progress(self.id, schema.name)
            if (stood.line, stood.done) != (self.position.line, self.position.done):
                raise SourceTaken(self.id, self.name)
            stored = store.add_frames(schema.name, [
                (slot, slot_start(slot, schema.slot_seconds), text, sequence(text))
                for slot, text in zip(frames.slots, frames.texts)])
            dirty = self._store_receptions(batch, stored)
            store.mark_dirty(schema.name, dirty)
            tally = batch.tally
            store.set_progress(self.id, schema.name, batch.position.line, batch.position.done, tally.lines,
                               tally.spots, frames.receptions,
                               {str(reason): count for reason, count in tally.skipped.items()})
        pipeline.assembly.marked(dirty)
        self.position = batch.position
        self.candidate_spots += frames.receptions
        self.frame_ids.update(frame_id for frame_id, _ in stored)

    def _store_receptions(self, batch: Batch, stored: list[tuple[int, bool]]) -> set[int]:
        """The receptions of a batch whose frames are ``stored`` (id, new),
        in one go, as columns; the windows they mark returned. A frame stored
        before keeps the receptions it has, and marks its windows only if
        one is added."""
        pipeline = self._pipeline
        store, slots = pipeline.store, pipeline.window_slots
        frames = batch.frames
        ids = [frame_id for frame_id, _ in stored]
        known = [frame_id for frame_id, new in stored if not new]
        before = store.reception_counts(known)
        store.add_spot_columns(list(map(ids.__getitem__, frames.frames)), frames.reporters, frames.snrs,
                               frames.frequencies, self.id, frames.lines, frames.grids)
        grown = {frame_id for frame_id, count in store.reception_counts(known).items() if count != before[frame_id]}
        dirty: set[int] = set()
        for (frame_id, new), slot in zip(stored, frames.slots):
            if new or frame_id in grown:
                dirty.update(touched(slot, slots))
        return dirty


class Pipeline:
    """Spots of one schema into a store, and the records they make, by the
    ``assembly`` it is handed (None: in this process)."""

    def __init__(self, store: Store, schema: Schema, tolerances: Tolerances = DEFAULT_TOLERANCES,
                 assembly: Optional[Assembly] = None) -> None:
        self.store = store
        self.schema = schema
        self.tolerances = tolerances
        self.window_slots = window_slots(schema)
        self.assembly: Assembly = assembly if assembly is not None else SerialAssembly(store, schema, tolerances)
        #: The quick filter readers apply before they build a spot.
        self.quick_filter = quick_filter(schema.format)
        self.keep = self.quick_filter.keeps
        self.sequence = sequence_of(schema.format)
        with store.transaction():
            store.register_schema(
                schema.name, schema.format, layout(schema), schema.definition, [f.name for f in schema.fields],
                schema.slot_seconds, self.window_slots, dataclasses.asdict(tolerances))

    def feed(self, name: str, kind: str, *, content: Optional[tuple[str, int]] = None,
             mtime: Optional[float] = None) -> Feed:
        """The feed of a source, known by its ``content`` (SHA-256 and size):
        a source stored before resumes where it stopped, or is done.
        Without ``content`` the source is new whatever it holds (a live
        stream, or ``decode`` reading the same file twice)."""
        store = self.store
        sha256, size = content if content is not None else (os.urandom(16).hex(), 0)
        source_id = store.find_source(sha256, size)
        position = START
        if source_id is not None:
            progress = store.progress(source_id, self.schema.name)
            position = Position(progress.line, progress.done)
        if not position.done:
            with store.transaction():
                source_id = store.source_id(sha256, size, name, mtime, kind)
        assert source_id is not None
        return Feed(self, source_id, position, name)

    def assemble(self, made: Optional[Made] = None) -> Assembled:
        """Makes the records of every window marked (see ``Assembly.finish``);
        ``made`` is given each window and its records once stored."""
        return self.assembly.finish(made)

# SPDX-License-Identifier: MIT
"""The station pipeline: spots in, records out, over a store, for one or many flights.

Every road a spot takes (a spot file, the archive's query, WSJT-X's UDP
messages, PSK Reporter's feed, and ``decode`` on a store in memory) goes
through one ``Pipeline``. A source enters it as a ``Feed``, which stores it
batch by batch (see ``batch``): a file's batches as ``reading`` makes them,
a live source's spots as they are added. Only candidate frames and their
receptions are stored, each reception with its source and line; a commit
marks the windows whose records its frames may change, and the pipeline's
``Assembly``, which it is handed, makes their records (see ``assembly``).

Many flights share one pipeline: a source is read once for all flights of a
format (the format's frame check picks its candidate frames), and each
batch is stored once for all of them (the frames are the format's) in one
transaction, with how far the source is read for them. Each flight's
records are its own, made with its own check; flights of one format and
window size share an assembly, which reads a window's frames once for them
all (see ``assembly``).

Each batch's transaction claims the source: it stores only if the source
stands where this feed last left it. So two runs reading one file at once
(two cron jobs overlapping) store it once; the one that finds the other
ahead leaves the file to it (``SourceTaken``).
"""

from __future__ import annotations

import dataclasses
import os
from typing import Optional, Sequence, Union

from ..assemble import DEFAULT_TOLERANCES, CandidateFrame, Tolerances
from ..assemble.candidates import add_candidates, sequence_of
from ..assemble.columns import Receptions, group
from ..records import Schema
from ..records.slots import slot_start
from ..spots import Spot, quick_filter
from .assembly import Assembled, Assembly, Made, SerialAssembly, assembly_groups
from .batch import START, Batch, Position, Tally
from .store import Progress, Store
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


def register(store: Store, schema: Schema, tolerances: Optional[Tolerances]) -> None:
    """Enters the schema's flight, or checks it against the one stored under
    its name (``StoreError`` where another schema is); with ``tolerances``
    None a stored flight keeps those its records were made with. Call
    inside a transaction."""
    store.register_schema(
        schema.flight_name, schema.format, layout(schema), schema.definition, [f.name for f in schema.fields],
        schema.slot_seconds, window_slots(schema), dataclasses.asdict(tolerances or DEFAULT_TOLERANCES),
        keep_tolerances=tolerances is None)


class Flight:
    """One flight of a pipeline: its schema, the name its records are kept
    under, and the assembly that makes them (with those of the flights
    alike in format and window size)."""

    def __init__(self, schema: Schema, assembly: Assembly) -> None:
        self.schema = schema
        self.name = schema.flight_name
        self.window_slots = window_slots(schema)
        self.assembly = assembly


class _Lane:
    """A source read for the flights of one format: the flights it is
    stored into this run (``readers``), those its progress will list, and
    how far it is stored for them."""

    def __init__(self, readers: list[Flight], listed: frozenset[str], position: Position) -> None:
        self.readers = readers
        self.listed = listed
        self.position = position
        #: The source's progress as this run last saw or left it (line, done, flights).
        self.stood: tuple[int, bool, frozenset[str]] = (0, False, frozenset())


class Feed:
    """One source going into the store, for the flights of its formats,
    stored up to ``position`` (its one format's; a live source's are all new)."""

    def __init__(self, pipeline: Pipeline, source_id: int, lanes: dict[str, _Lane], name: str = "") -> None:
        self._pipeline = pipeline
        self.id = source_id
        self.name = name
        self._lanes = lanes
        self.candidate_spots = 0               # receptions of candidate frames, over this run
        # The candidate frames, new or already stored, of the formats read.
        self.frame_ids: set[int] = set()
        self._spots: list[Spot] = []

    @property
    def slot_seconds(self) -> float:
        """The slot length of its one format (see ``store``)."""
        (format_name,) = self._lanes
        return self._pipeline.by_format[format_name][0].schema.slot_seconds

    @property
    def position(self) -> Position:
        """As stored before this run, then as this run stored it: the least of its formats'."""
        return min((lane.position for lane in self._lanes.values()), key=lambda p: (p.done, p.line))

    def add(self, spot: Spot) -> None:
        """A spot of a live source, stored at the next ``commit``."""
        self._spots.append(spot)

    def commit(self, position: Position, tally: Tally) -> dict[str, list[CandidateFrame]]:
        """Stores the spots added since the last commit as a batch, the source
        stored up to ``position`` with ``tally``; returns their candidate
        frames by format."""
        found = {}
        for format_name, lane in self._lanes.items():
            schema = lane.readers[0].schema if lane.readers else self._pipeline.by_format[format_name][0].schema
            receptions = Receptions()
            add_candidates(self._spots, schema, receptions)
            batch = Batch(group(receptions), position, tally)
            self.store(batch, format_name)
            found[format_name] = batch.frames.candidate_frames(schema.slot_seconds, sequence_of(format_name))
        self._spots.clear()
        return found

    def store(self, batch: Batch, format_name: Optional[str] = None) -> None:
        """Stores a batch of a format's frames (None: the feed's one format)
        for its flights read, in one transaction with the position and tally
        it brings the source to, and tells their assemblies the windows it
        marked. ``SourceTaken`` (nothing stored) if another run moved the
        source on meanwhile."""
        if format_name is None:
            (format_name,) = self._lanes
        lane = self._lanes[format_name]
        store = self._pipeline.store
        frames = batch.frames
        marked: dict[int, tuple[Assembly, set[int]]] = {}
        with store.transaction():
            stood = store.progress(self.id, format_name)
            if (stood.line, stood.done, stood.flights) != lane.stood:
                raise SourceTaken(self.id, self.name)
            if lane.readers and frames.slots:
                # The format fixes the slot length and the sequence: one copy for all its flights.
                sequence = self._pipeline.sequences[format_name]
                slot_seconds = lane.readers[0].schema.slot_seconds
                rows = [(slot, slot_start(slot, slot_seconds), text, sequence(text))
                        for slot, text in zip(frames.slots, frames.texts)]
                ids = store.add_frames(format_name, rows)
                store.add_spot_columns(list(map(ids.__getitem__, frames.frames)), frames.reporters, frames.snrs,
                                       frames.frequencies, self.id, frames.lines, frames.grids)
                self.frame_ids.update(ids)
                # Every frame of the batch marks its windows for each flight
                # read, stored before or not: the format's frames are every
                # flight's, and another flight's feed (its own source, as the
                # archive's follower keeps one a flight) may have stored them
                # first. A window made again from the same frames makes the same records.
                alike: dict[int, list[Flight]] = {}
                for flight in lane.readers:
                    alike.setdefault(flight.window_slots, []).append(flight)
                for slots, flights in alike.items():
                    dirty = {window for slot in set(frames.slots) for window in touched(slot, slots)}
                    store.mark_dirty([flight.name for flight in flights], dirty)
                    for flight in flights:
                        _, windows = marked.setdefault(id(flight.assembly), (flight.assembly, set()))
                        windows.update(dirty)
            tally = batch.tally
            store.set_progress(self.id, format_name, lane.listed, batch.position.line, batch.position.done,
                               tally.lines, tally.spots, frames.receptions,
                               {str(reason): count for reason, count in tally.skipped.items()})
        for assembly, dirty in marked.values():
            assembly.marked(dirty)
        lane.position = batch.position
        lane.stood = (batch.position.line, batch.position.done, lane.listed)
        self.candidate_spots += frames.receptions

    def settle(self, horizon: int) -> None:
        """Lets the assemblies of the flights read settle the windows behind ``horizon``."""
        settled: set[int] = set()
        for lane in self._lanes.values():
            for flight in lane.readers:
                if id(flight.assembly) not in settled:
                    settled.add(id(flight.assembly))
                    flight.assembly.settle(horizon)


class Pipeline:
    """Spots of one or many flights (their schemas) into a store, and the
    records they make by the assemblies it is handed, which between them
    make every flight's (None: in this process, see ``assembly_groups``)."""

    def __init__(self, store: Store, schemas: Union[Schema, Sequence[Schema]],
                 tolerances: Tolerances = DEFAULT_TOLERANCES,
                 assemblies: Union[None, Assembly, Sequence[Assembly]] = None) -> None:
        schemas = [schemas] if isinstance(schemas, Schema) else list(schemas)
        if not schemas:
            raise ValueError("a pipeline needs a flight")
        names = [schema.flight_name for schema in schemas]
        if len(set(names)) != len(names):
            raise ValueError("two schemas of one flight name")
        if assemblies is None:
            assemblies = [SerialAssembly(store, group, tolerances) for group in assembly_groups(schemas)]
        elif not isinstance(assemblies, Sequence):
            assemblies = [assemblies]
        by_name = {schema.flight_name: assembly for assembly in assemblies for schema in assembly.schemas}
        if set(by_name) != set(names):
            raise ValueError("the assemblies make other flights than the pipeline's")
        self.store = store
        self.tolerances = tolerances
        self.flights = [Flight(schema, by_name[schema.flight_name]) for schema in schemas]
        #: The assemblies, each once, in the order of their first flight.
        self.assemblies = list({id(flight.assembly): flight.assembly for flight in self.flights}.values())
        #: The flights by format, in the order given.
        self.by_format: dict[str, list[Flight]] = {}
        for flight in self.flights:
            self.by_format.setdefault(flight.schema.format, []).append(flight)
        #: The quick filter readers apply before they build a spot, by format.
        self.quick_filters = {format_name: quick_filter(format_name) for format_name in self.by_format}
        self.sequences = {format_name: sequence_of(format_name) for format_name in self.by_format}
        with store.transaction():
            for flight in self.flights:
                register(store, flight.schema, tolerances)

    @property
    def schema(self) -> Schema:
        """The first flight's schema."""
        return self.flights[0].schema

    @property
    def schemas(self) -> list[Schema]:
        return [flight.schema for flight in self.flights]

    def keeps(self, format_name: str) -> bool:
        """Whether a flight of the pipeline is of that format."""
        return format_name in self.by_format

    def feed(self, name: str, kind: str, *, content: Optional[tuple[str, int]] = None,
             mtime: Optional[float] = None, format_name: Optional[str] = None) -> Feed:
        """The feed of a source for the flights of ``format_name`` (None:
        of every format), known by its ``content`` (SHA-256 and size): a
        source stored before resumes where it stopped for its flights, or
        is done, and is read from its start for flights it was not read for.
        Without ``content`` the source is new whatever it holds (a live
        stream, or ``decode`` reading the same file twice)."""
        store = self.store
        sha256, size = content if content is not None else (os.urandom(16).hex(), 0)
        source_id = store.find_source(sha256, size)
        lanes = {}
        for format_name_ in ([format_name] if format_name is not None else list(self.by_format)):
            flights = self.by_format[format_name_]
            stored = None if source_id is None else store.progress(source_id, format_name_)
            lanes[format_name_] = _lane(flights, stored)
            if stored is not None:
                lanes[format_name_].stood = (stored.line, stored.done, stored.flights)
        if not all(lane.position.done for lane in lanes.values()):
            with store.transaction():
                source_id = store.source_id(sha256, size, name, mtime, kind)
        assert source_id is not None
        return Feed(self, source_id, lanes, name)

    def assemble(self, made: Optional[Made] = None) -> Assembled:
        """Makes the records of every window marked, of every flight (see
        ``Assembly.finish``); ``made`` is given each flight's window and its
        records once stored."""
        result = Assembled()
        for assembly in self.assemblies:
            done = assembly.finish(made)
            result.windows += done.windows
            result.records.update(done.records)
        return result


def _lane(flights: list[Flight], stored: Optional[Progress]) -> _Lane:
    """Which of a format's flights read a source, from where, and which its
    progress lists (each holds its spots up to the line at least): a
    source is read once for all of them, from its start if any is new to it."""
    asked = frozenset(flight.name for flight in flights)
    if stored is None or (not stored.flights and not stored.done and stored.line == 0):
        return _Lane(flights, asked, START)
    if asked <= stored.flights:
        # Resumed for these flights; others it was read for, not here, are listed no more.
        return _Lane([] if stored.done else flights, stored.flights if stored.done else asked,
                     Position(stored.line, stored.done))
    if stored.done:
        # Read again from its start, for the flights new to it alone.
        return _Lane([flight for flight in flights if flight.name not in stored.flights], asked | stored.flights,
                     START)
    return _Lane(flights, asked, START)

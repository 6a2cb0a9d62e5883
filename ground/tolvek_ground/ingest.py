# SPDX-License-Identifier: MIT
"""From spot files to records: read, pick candidate frames, store, assemble.

``ingest`` reads sources into a ``Store`` in batches, each committed together
with the reading position it reached, then makes the records of every window
of slots that received a frame (see ``store``). ``decode`` does the same in
memory, for a quick look without a database; both cut the records by the same
windows, so they give the same records for the same spots.
"""

from __future__ import annotations

import collections
import dataclasses
import hashlib
import math
import os
import shutil
import signal
import sys
import tempfile
from dataclasses import dataclass, field
from typing import Callable, Iterable, Optional, Sequence

from .assemble_candidates import slot_of
from .assemble import DEFAULT_TOLERANCES, AssembledRecord, CandidateFrame, Reception, Tolerances, assemble, candidate_frames
from .schema import Schema
from .spots import ReadStats, SourceError, Spot, open_spots
from .store import RecordRow, StoredFrame, Store

#: Lines read between two commits of an ingest.
DEFAULT_BATCH_LINES = 100_000  # the same as station_commands.DEFAULT_BATCH_LINES

#: How many skipped lines a summary names, per source.
FIRST_SKIPPED = 5

# Makes an ingest kill itself after committing this many batches or windows
# ("batches:N", "windows:N"), so that tests interrupt it at a known point.
_KILL_VARIABLE = "TOLVEK_GROUND_KILL_AFTER"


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


Progress = Callable[[int], None]             # called with the number of further lines read


def window_slots(schema: Schema) -> int:
    """Slots per window: a few record spans, and a whole number of start periods."""
    span = (schema.frames_per_record - 1) * schema.interval_slots + 1
    every = max(1, schema.start_every)
    return 4 * every * math.ceil(span / every)


def keep_for(schema: Schema) -> Callable[[str], bool]:
    """A quick test on the call sign (WSPR) or message (FT4, JT9) that lets
    through every frame of the format and few ordinary spots; the frame
    check proper comes after, in ``candidate_frames``."""
    if schema.format == "wspr":
        # The frame's call sign: sequence character 0, 1 or Q, two digits, three letters.
        def keep(callsign: str) -> bool:
            return len(callsign) == 6 and callsign[0] in "01Q" and callsign[1:3].isdigit()
    elif schema.format == "ft4":
        def keep(message: str) -> bool:
            return len(message) == 13 and message.startswith("CQ 4N")
    else:
        # Radio software trims a JT9 frame's trailing blanks; candidate_frames puts them back.
        def keep(message: str) -> bool:
            return 0 < len(message) <= 13
    return keep


def layout(schema: Schema) -> str:
    """What a schema's records depend on: its identity (fields and check) and its timing."""
    return (schema.identity + f"interval_slots {schema.interval_slots}\n"
            f"start_slots {schema.start_every} {schema.start_offset}\n")


def tolerances_dict(tolerances: Tolerances) -> dict:
    return dataclasses.asdict(tolerances)


def record_row(record: AssembledRecord, schema: Schema) -> RecordRow:
    return RecordRow(
        schema=schema.name,
        slot=record_slot(record, schema),
        start=int(record.start),
        format=schema.format,
        status=record.status,
        fields=dict(record.fields),
        frames=tuple(None if frame is None else frame.text for frame in record.frames),
        missing=tuple(record.missing),
        verified=bool(record.verified),
        ambiguous=bool(record.ambiguous),
        reason=record.reason,
        receivers=int(record.receivers),
    )


def record_slot(record: AssembledRecord, schema: Schema) -> int:
    """Frame 0's slot, from the first frame received (the start time alone
    is rounded for FT4's 7.5-second slots)."""
    for position, frame in enumerate(record.frames):
        if frame is not None:
            return frame.slot - position * schema.interval_slots
    return math.floor(record.start / schema.slot_seconds)


def window_records(
    frames: Sequence[CandidateFrame], window: int, slots: int, schema: Schema, tolerances: Tolerances,
) -> list[RecordRow]:
    """The records whose frame 0 lies in ``window``, from the frames of that
    window and its neighbours."""
    if not frames:
        return []
    first, end = window * slots, (window + 1) * slots
    rows = [record_row(record, schema) for record in assemble(frames, schema, tolerances)]
    return [row for row in rows if first <= row.slot < end]


def _candidate(frame: StoredFrame) -> CandidateFrame:
    return CandidateFrame(
        time=frame.time, slot=frame.slot, text=frame.text, sequence=frame.sequence,
        receptions=[Reception(reporter, snr, frequency) for reporter, snr, frequency in frame.receptions])


def _neighbours(window: int) -> tuple[int, int, int]:
    return (window - 1, window, window + 1)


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


@dataclass(frozen=True)
class _Opened:
    name: str                                 # as the user gave it, "-" for standard input
    path: str                                 # where it is read from
    kind: str


class Sources:
    """The sources of one run, checked before any is read: standard input is
    spooled to a temporary file, so that it can be hashed and read like any
    other. Use as a context manager."""

    def __init__(self, names: Sequence[str], kind: Optional[str] = None) -> None:
        self._spool: Optional[str] = None
        self.items: list[_Opened] = []
        try:
            for name in names:
                path = name
                if name == "-":
                    if self._spool is None:
                        self._spool = _spool_stdin()
                    path = self._spool
                try:
                    with open_spots(path, kind) as spots:
                        detected = spots.kind
                except SourceError as error:
                    if path == name:
                        raise
                    # Named as the user gave it, not by the spool file it went to.
                    raise SourceError(name, error.reason) from None
                self.items.append(_Opened(name, path, detected))
        except BaseException:
            self.close()
            raise

    def close(self) -> None:
        if self._spool is not None:
            os.unlink(self._spool)
            self._spool = None

    def __enter__(self) -> Sources:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()


def _spool_stdin() -> str:
    handle, path = tempfile.mkstemp(prefix="tolvek-ground-stdin-")
    try:
        with os.fdopen(handle, "wb") as out:
            shutil.copyfileobj(sys.stdin.buffer, out, 1 << 20)
    except BaseException:
        os.unlink(path)
        raise
    return path


def _digest(path: str) -> tuple[str, int]:
    digest = hashlib.sha256()
    size = 0
    with open(path, "rb") as source:
        while chunk := source.read(1 << 20):
            digest.update(chunk)
            size += len(chunk)
    return digest.hexdigest(), size


def _first_skipped(stats: ReadStats) -> list[tuple[str, int, str]]:
    return list(stats.first_skipped)[:FIRST_SKIPPED]


def _summary_of(summary: SourceSummary, item: _Opened, stats: ReadStats) -> None:
    summary.lines = stats.lines
    summary.spots = stats.spots
    summary.skipped = collections.Counter(stats.skipped)
    # Named as the user gave them: "-", not the spool file standard input went to.
    summary.first_skipped = [(item.name if path == item.path else path, line, reason)
                             for path, line, reason in _first_skipped(stats)]


def _line_of(spots: Sequence[Spot], slot_seconds: float) -> dict[tuple, int]:
    """Receptions back to the lines that reported them, keyed as
    candidate_frames makes them (its slot, its spelling of the receiver)."""
    lines: dict[tuple, int] = {}
    for spot in spots:
        key = (slot_of(spot.time, slot_seconds), spot.reporter.strip().upper(), spot.snr, float(spot.frequency_hz))
        lines.setdefault(key, spot.line)
    return lines


@dataclass
class StoredSpots:
    """What ``store_spots`` stored."""

    frame_ids: set[int] = field(default_factory=set)     # the candidate frames, new or already stored
    candidate_spots: int = 0                             # spots that became receptions of them
    frames: list[CandidateFrame] = field(default_factory=list)


def register_schema(store: Store, schema: Schema, definition: dict, tolerances: Tolerances) -> None:
    """Enters the schema (or checks it against the stored one), in a transaction of its own."""
    with store.transaction():
        store.register_schema(
            schema.name, schema.format, layout(schema), definition, [f.name for f in schema.fields],
            schema.slot_seconds, window_slots(schema), tolerances_dict(tolerances))


def store_spots(store: Store, schema: Schema, spots: Sequence[Spot], source_id: int) -> StoredSpots:
    """Stores the candidate frames among ``spots`` with their receptions
    (each with the line it came from) and marks the windows whose records
    they may change. Call inside a transaction."""
    stored = StoredSpots()
    if not spots:
        return stored
    slots = window_slots(schema)
    lines = _line_of(spots, schema.slot_seconds)
    dirty: set[int] = set()
    for frame in candidate_frames(spots, schema):
        frame_id, new = store.add_frame(schema.name, frame.slot, frame.time, frame.text, frame.sequence)
        stored.frame_ids.add(frame_id)
        added = store.add_spots(
            (frame_id, r.reporter, r.snr, r.frequency_hz, source_id,
             lines.get((frame.slot, r.reporter, r.snr, r.frequency_hz))) for r in frame.receptions)
        stored.candidate_spots += len(frame.receptions)
        stored.frames.append(frame)
        if new or added:
            dirty.update(_neighbours(frame.slot // slots))
    store.mark_dirty(schema.name, dirty)
    return stored


def ingest(
    store: Store, schema: Schema, definition: dict, sources: Sources, *,
    tolerances: Tolerances = DEFAULT_TOLERANCES, batch_lines: int = DEFAULT_BATCH_LINES,
    progress: Optional[Progress] = None, start_source: Optional[Callable[[str], None]] = None,
) -> Summary:
    """Reads the sources into the store and makes the records of every
    window they touched (and of windows an earlier, interrupted ingest left)."""
    kill = _KillSwitch()
    keep = keep_for(schema)
    summary = Summary()
    register_schema(store, schema, definition, tolerances)
    for item in sources.items:
        if start_source is not None:
            start_source(item.name)
        source = SourceSummary(item.name, item.kind)
        summary.sources.append(source)
        sha256, size = _digest(item.path)
        mtime = None if item.name == "-" else os.stat(item.path).st_mtime
        source_id = store.find_source(sha256, size)
        done_line = 0
        if source_id is not None:
            progress_row = store.progress(source_id, schema.name)
            if progress_row.done:
                source.already_stored = True
                continue
            done_line = progress_row.line
        with store.transaction():
            source_id = store.source_id(sha256, size, item.name, mtime, item.kind)
        frame_ids: set[int] = set()
        batch: list[Spot] = []
        flushed = done_line
        shown = 0

        def flush(upto: int, done: bool, stats: ReadStats) -> None:
            with store.transaction():
                stored = store_spots(store, schema, batch, source_id)
                frame_ids.update(stored.frame_ids)
                source.candidate_spots += stored.candidate_spots
                new_spots = stored.candidate_spots
                store.set_progress(
                    source_id, schema.name, upto, done, stats.lines, stats.spots, new_spots,
                    {str(k): v for k, v in stats.skipped.items()})
            batch.clear()
            kill.passed("batches")

        with open_spots(item.path, item.kind, keep=keep) as spots:
            for spot in spots:
                if progress is not None and spot.line - shown >= 10_000:
                    progress(spot.line - shown)
                    shown = spot.line
                if spot.line <= done_line:
                    continue
                if spot.line > flushed + batch_lines:
                    flushed = spot.line - 1
                    flush(flushed, False, spots.stats)
                batch.append(spot)
            flush(max(spots.stats.lines, flushed), True, spots.stats)
            if progress is not None and spots.stats.lines > shown:
                progress(spots.stats.lines - shown)
            _summary_of(source, item, spots.stats)
        source.candidate_frames = len(frame_ids)
        assemble_dirty(store, schema, tolerances, summary, kill)
    assemble_dirty(store, schema, tolerances, summary, kill)
    return summary


def assemble_dirty(store: Store, schema: Schema, tolerances: Tolerances, summary: Summary,
                   kill: Optional[_KillSwitch] = None,
                   made: Optional[Callable[[int, list[RecordRow]], None]] = None) -> None:
    """Makes the records of every window marked dirty, one transaction a
    window; ``made`` is given each window and its records once stored."""
    slots = window_slots(schema)
    for window in store.dirty_windows(schema.name):
        # Frames are read in the transaction that replaces the records, so a
        # concurrent ingest cannot add a frame (and mark the window) in between.
        with store.transaction():
            frames = [_candidate(frame) for frame in
                      store.frames_between(schema.name, (window - 1) * slots, (window + 2) * slots - 1)]
            rows = window_records(frames, window, slots, schema, tolerances)
            store.replace_window(schema.name, window, slots, rows)
        summary.windows += 1
        summary.records.update(row.status for row in rows)
        if made is not None:
            made(window, rows)
        if kill is not None:
            kill.passed("windows")


def decode(
    schema: Schema, sources: Sources, *, tolerances: Tolerances = DEFAULT_TOLERANCES,
    batch_lines: int = DEFAULT_BATCH_LINES, progress: Optional[Progress] = None,
    start_source: Optional[Callable[[str], None]] = None,
) -> tuple[list[RecordRow], Summary]:
    """The records of the sources, made in memory, as ``ingest`` would store them."""
    slots = window_slots(schema)
    keep = keep_for(schema)
    summary = Summary()
    # (slot, text) -> [time, sequence, {reporter: (snr, frequency)}]; the first report wins, as in the store.
    frames: dict[tuple[int, str], list] = {}
    for item in sources.items:
        if start_source is not None:
            start_source(item.name)
        source = SourceSummary(item.name, item.kind)
        summary.sources.append(source)
        seen: set[tuple[int, str]] = set()
        batch: list[Spot] = []
        flushed = 0
        shown = 0

        def flush() -> None:
            for frame in candidate_frames(batch, schema) if batch else []:
                key = (frame.slot, frame.text)
                entry = frames.setdefault(key, [frame.time, frame.sequence, {}])
                for reception in frame.receptions:
                    entry[2].setdefault(reception.reporter, (reception.snr, reception.frequency_hz))
                source.candidate_spots += len(frame.receptions)
                seen.add(key)
            batch.clear()

        with open_spots(item.path, item.kind, keep=keep) as spots:
            for spot in spots:
                if progress is not None and spot.line - shown >= 10_000:
                    progress(spot.line - shown)
                    shown = spot.line
                if spot.line > flushed + batch_lines:
                    flushed = spot.line - 1
                    flush()
                batch.append(spot)
            flush()
            if progress is not None and spots.stats.lines > shown:
                progress(spots.stats.lines - shown)
            _summary_of(source, item, spots.stats)
        source.candidate_frames = len(seen)

    by_window: dict[int, list[CandidateFrame]] = collections.defaultdict(list)
    for (slot, text), (time, sequence, receptions) in sorted(frames.items()):
        by_window[slot // slots].append(CandidateFrame(
            time=time, slot=slot, text=text, sequence=sequence,
            receptions=[Reception(r, snr, f) for r, (snr, f) in sorted(receptions.items())]))
    windows = sorted({w for window in by_window for w in _neighbours(window)})
    rows: list[RecordRow] = []
    for window in windows:
        near = [frame for w in _neighbours(window) for frame in by_window.get(w, [])]
        found = window_records(near, window, slots, schema, tolerances)
        summary.windows += 1
        summary.records.update(row.status for row in found)
        rows.extend(found)
    rows.sort(key=lambda row: (row.start, row.schema, _frames_key(row.frames)))
    return rows, summary


def _frames_key(frames: Iterable[Optional[str]]) -> str:
    # The order the store sorts by: the JSON text of the frames.
    import json

    return json.dumps(list(frames))


__all__ = [
    "DEFAULT_BATCH_LINES", "SourceError", "SourceSummary", "Sources", "Summary", "decode", "ingest",
    "keep_for", "window_records", "window_slots",
]

# SPDX-License-Identifier: MIT
"""Windows of slots: the unit in which records are made and made again.

A record belongs to the window of its frame 0's slot. Its frames may reach
into the next window, and a frame may be missing from the window before, so
the records of a window are made from the frames of the window and both its
neighbours (``frame_slots``); a frame that arrives marks the windows whose
frames it is among (``touched``).
"""

from __future__ import annotations

import dataclasses
import math
from typing import Optional, Sequence

from ..assemble import AssembledRecord, CandidateFrame, Tolerances, assemble
from ..assemble.assembler import Prepared, assemble_prepared, merged
from ..assemble.clock import without_shifted_copies
from ..records import RecordError, Schema
from ..records.schedule import Schedule
from .store import RecordRow, Store, frames_of_rows


def window_slots(schema: Schema) -> int:
    """Slots per window: a few record spans, and a whole number of start periods."""
    span = (schema.frames_per_record - 1) * schema.interval_slots + 1
    every = max(1, schema.start_every)
    return 4 * every * math.ceil(span / every)


# How many windows on either side a window's records draw frames from.
_REACH = 1


def frame_slots(window: int, slots: int) -> range:
    """The slots whose frames make the records of ``window``."""
    return range((window - _REACH) * slots, (window + _REACH + 1) * slots)


def touched(slot: int, slots: int) -> range:
    """The windows whose records a frame in ``slot`` may change: those whose
    ``frame_slots`` hold it."""
    window = slot // slots
    return range(window - _REACH, window + _REACH + 1)


def behind(window: int, horizon: int, slots: int) -> bool:
    """Whether a reading whose frames reach slot ``horizon`` is past every
    frame of ``window``, with a window to spare: spots come in time order
    only by and large."""
    return frame_slots(window, slots).stop + slots <= horizon


def last_behind(horizon: int, slots: int) -> int:
    """The last window ``behind`` the horizon."""
    window = horizon // slots
    while not behind(window, horizon, slots):
        window -= 1
    return window


def records_of_window(store: Store, schema: Schema, window: int, slots: int,
                      tolerances: Tolerances) -> list[RecordRow]:
    """The records of ``window`` from the frames stored (read in the caller's transaction, if any)."""
    return labelled(window_rows(store, [schema], window, slots, tolerances)[0], schema.flight_name)


def labelled(rows: list[RecordRow], flight: str) -> list[RecordRow]:
    """The rows as the flight's (``window_rows`` may give another's)."""
    if all(row.schema == flight for row in rows):
        return rows
    return [dataclasses.replace(row, schema=flight, fields=dict(row.fields)) for row in rows]


def window_rows(store: Store, schemas: Sequence[Schema], window: int, slots: int,
                tolerances: Tolerances) -> list[list[RecordRow]]:
    """``records_of_window`` for each of the flights (one format, one
    window size), their frames read once; the flights whose records are
    alike (a check that passes for none of them) share one list, the first
    one's rows: ``labelled`` makes them another's. Cheap to store for many
    flights, and to hand from a worker (pickled once)."""
    span = frame_slots(window, slots)
    rows = store.frame_rows_between(schemas[0].format, span.start, span.stop - 1)
    if not rows:
        return [[] for _ in schemas]
    return flights_records(frames_of_rows(rows), window, slots, schemas, tolerances)


def flights_records(frames: Sequence[CandidateFrame], window: int, slots: int, schemas: Sequence[Schema],
                    tolerances: Tolerances) -> list[list[RecordRow]]:
    """The records whose frame 0 lies in ``window`` of each flight, from
    the frames of that window and its neighbours, as ``window_rows`` gives
    them. Flights whose schemas differ only in their identity share the work
    (see ``kinship``)."""
    if not frames:
        return [[] for _ in schemas]
    made: list[list[RecordRow]] = []
    kin: dict[str, _SharedWindow] = {}
    for schema in schemas:
        if schema.check_term is None:
            made.append(_window_records(frames, window, slots, schema, tolerances))
        else:
            key = kinship(schema)
            if key not in kin:
                kin[key] = _SharedWindow(frames, schema, tolerances)
            made.append(kin[key].rows_for(schema, window, slots, tolerances))
    return made


def record_slot(record: AssembledRecord, schema: Schema) -> int:
    """Frame 0's slot, from the first frame received."""
    for position, frame in enumerate(record.frames):
        if frame is not None:
            return frame.slot - position * schema.interval_slots
    return math.floor(record.start / schema.slot_seconds)


def record_row(record: AssembledRecord, schema: Schema) -> RecordRow:
    return RecordRow(
        schema=schema.flight_name,
        slot=record_slot(record, schema),
        start=record.start,
        format=schema.format,
        status=record.status,
        fields=dict(record.fields),
        frames=tuple(None if frame is None else frame.text for frame in record.frames),
        missing=tuple(record.missing),
        verified=bool(record.verified),
        ambiguous=bool(record.ambiguous),
        reason=record.reason,
        receivers=int(record.receivers),
        audit=record.audit.as_dict() if record.audit is not None else None,
    )


def _window_records(frames: Sequence[CandidateFrame], window: int, slots: int, schema: Schema,
                    tolerances: Tolerances, prepared: Optional[Prepared] = None) -> list[RecordRow]:
    first, end = window * slots, (window + 1) * slots
    records = (assemble(frames, schema, tolerances) if prepared is None
               else assemble_prepared(prepared, schema))
    rows = [record_row(record, schema) for record in records]
    return [row for row in rows if first <= row.slot < end]


def kinship(schema: Schema) -> str:
    """What a schema's records depend on but for the identity its check
    starts from: its format, check, fields and timing. Schemas of one kinship
    make the same records from frames whose check passes for none of them."""
    lines = [line for line in schema.identity.splitlines() if not line.startswith(("name ", "flight "))]
    lines += [f"interval_slots {schema.interval_slots}", f"start_slots {schema.start_every} {schema.start_offset}"]
    return "\n".join(lines)


# Choices of either half of a start's frames at most (see ``passing_terms``);
# beyond it each flight makes its own records.
_MOST_CHOICES = 1 << 16
class _SharedWindow:
    """A window's frames, and what the flights of one kinship take from
    them: what every assembly of them finds before it tries a check; the
    first flight's records; the check terms some complete combination of
    the frames passes for (None: too many to try), once a second flight
    asks; and the records of the flights whose term is not among them, made
    once, as the first such flight's."""

    def __init__(self, frames: Sequence[CandidateFrame], schema: Schema, tolerances: Tolerances) -> None:
        self.frames = frames
        self._prepared = Prepared(frames, schema, tolerances)
        self._first: Optional[tuple[Schema, list[RecordRow]]] = None
        self._terms: Optional[PassingTerms] = None
        self._tried = False
        self._common: Optional[list[RecordRow]] = None

    def rows_for(self, schema: Schema, window: int, slots: int, tolerances: Tolerances) -> list[RecordRow]:
        if self._first is None:
            self._first = (schema, _window_records(self.frames, window, slots, schema, tolerances, self._prepared))
            return self._first[1]
        if not self._tried:
            self._terms = passing_terms(self._prepared.inputs, schema, merged_already=True)
            self._tried = True
            first, rows = self._first
            if self._terms is not None and first.check_term not in self._terms:
                self._common = rows
        if self._terms is None or schema.check_term in self._terms:
            return _window_records(self.frames, window, slots, schema, tolerances, self._prepared)
        if self._common is None:
            self._common = _window_records(self.frames, window, slots, schema, tolerances, self._prepared)
        return self._common


class PassingTerms:
    """The check terms (``Schema.check_term``) for which some complete
    combination of a window's frames passes the check, told without listing
    them: each start's frames split in two halves, a term passes where it
    meets the xor of a choice of each half (see ``passing_terms``)."""

    def __init__(self, halves: list[tuple[frozenset[int], list[int]]]) -> None:
        self._halves = halves

    def __contains__(self, term: object) -> bool:
        if not isinstance(term, int):
            return False
        return any(term ^ last in first for first, lasts in self._halves for last in lasts)


def passing_terms(frames: Sequence[CandidateFrame], schema: Schema,
                  merged_already: bool = False) -> Optional[PassingTerms]:
    """The check terms for which some complete combination of the frames, at
    any start the assembly tries, passes the check: a flight of the schema's
    kinship whose term is not among them finds every combination refused by
    its check alike, so its records are those of any other such flight.

    The check being linear, a combination's term is the xor of its frames'
    own, so a start's frames are split in two halves, the xors of every
    choice of the first kept as a set and those of the second as a list: a
    term passes where it xors one of the list into the set. None where a
    half has more than ``_MOST_CHOICES`` choices. ``merged_already``: the
    frames are those an assembly sees (``Prepared.inputs``)."""
    count = schema.frames_per_record
    starts: dict[int, list[list[str]]] = {}
    seen = frames if merged_already else without_shifted_copies(merged(frames), Schedule.of(schema).cycle_slots)
    for frame in seen:
        for position in range(count):
            expected = schema.sequence_index(position)
            if expected is not None and frame.sequence != expected:
                continue
            start = frame.slot - position * schema.interval_slots
            if start % schema.start_every == schema.start_offset:
                starts.setdefault(start, [[] for _ in range(count)])[position].append(frame.text)
    data_mask = (1 << schema.data_bits) - 1

    def term(text: str, position: int) -> Optional[int]:
        try:
            value = schema.frame_bits(text, position)
        except RecordError:
            return None   # no combination holding it passes any check
        return (value >> schema.data_bits) ^ schema.data_check(value & data_mask)

    halves = []
    for positions in starts.values():
        terms = [sorted({found for found in (term(text, p) for text in set(texts)) if found is not None})
                 for p, texts in enumerate(positions)]
        if not all(terms):
            continue   # a frame missing: no complete combination here
        split = min(range(1, count + 1), key=lambda k: max(math.prod(map(len, terms[:k])),
                                                           math.prod(map(len, terms[k:]))))
        if max(math.prod(map(len, terms[:split])), math.prod(map(len, terms[split:]))) > _MOST_CHOICES:
            return None
        halves.append((frozenset(_xors(terms[:split])), sorted(_xors(terms[split:]))))
    return PassingTerms(halves)


def _xors(choices: Sequence[Sequence[int]]) -> set[int]:
    """The xor of each choice of one value from every list."""
    found = {0}
    for values in choices:
        found = {before ^ value for before in found for value in values}
    return found

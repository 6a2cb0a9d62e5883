# SPDX-License-Identifier: MIT
"""Windows of slots: the unit in which records are made and made again.

A record belongs to the window of its frame 0's slot. Its frames may reach
into the next window, and a frame may be missing from the window before, so
the records of a window are made from the frames of the window and both its
neighbours (``frame_slots``); a frame that arrives marks the windows whose
frames it is among (``touched``).
"""

from __future__ import annotations

import math
from typing import Sequence

from ..assemble import AssembledRecord, CandidateFrame, Tolerances, assemble
from ..records import Schema
from .store import RecordRow, Store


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
    span = frame_slots(window, slots)
    return window_records(store.frames_between(schema.flight_name, span.start, span.stop - 1), window, slots, schema,
                          tolerances)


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

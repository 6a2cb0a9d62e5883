# SPDX-License-Identifier: MIT
"""A flight's records off its track, as every reader marks them.

The rule (records/track.py) is asked of the flight's records as stored, all
of them whatever span a reader shows, so that ``records``, the exports, the
page and the uploads to SondeHub mark the same records whichever span they
read.
"""

from __future__ import annotations

import dataclasses
import json
import math
import threading
from typing import Callable, Hashable, Iterable, Iterator, Optional

from ..records import Schema
from ..records.position import degrees
from ..records.slots import slot_start
from ..records.track import DEFAULT_MAX_SPEED_KMH, KM_PER_DEGREE, TrackRecord, implausible_jumps
from .store import RecordRow, Store

#: A record by its schema, slot and frames, as ``Marks`` holds it.
RecordKey = tuple[str, int, tuple[Optional[str], ...]]
Marks = dict[RecordKey, str]

#: ``flight_marks``, or what gives the same marks (``KeptMarks``).
MarksOf = Callable[[Store, Schema, float, Optional[str]], "Marks"]

__all__ = ["DEFAULT_MAX_SPEED_KMH", "KeptMarks", "Marks", "MarksOf", "flight_marks", "key_of", "marked",
           "resolution_km"]


def key_of(schema: str, slot: int, frames: Iterable[Optional[str]]) -> RecordKey:
    return schema, slot, tuple(frames)


def resolution_km(schema: Schema) -> float:
    """How far apart two positions of one place may read: a step of the
    latitude and of the longitude field (at the equator), and a kilometre."""
    steps = []
    for role in ("latitude", "longitude"):
        field = schema.role(role)
        step = (field.step or 1) if field is not None else 1
        steps.append(step / (field.scale if field is not None else 1) * KM_PER_DEGREE)
    return math.hypot(*steps) + 1.0


def flight_marks(store: Store, schema: Schema, max_speed_kmh: float = DEFAULT_MAX_SPEED_KMH,
                 name: Optional[str] = None) -> Marks:
    """The records of the flight kept under ``name`` (None: the schema's
    flight name) off its track, each with its reason (marks of several
    flights may be joined in one)."""
    name = schema.flight_name if name is None else name
    latitude, longitude = schema.role("latitude"), schema.role("longitude")
    if latitude is None or longitude is None:
        return {}
    found: list[TrackRecord] = []
    keys: list[tuple[int, str]] = []
    for slot, values, receivers, frames, ambiguous, frequency, frames_text in store.track_texts(
            name, latitude.name, longitude.name):
        try:
            start = slot_start(slot, schema.slot_seconds)
            lat, lon = json.loads(values) if values is not None else (None, None)
        except (TypeError, ValueError, OverflowError):
            continue                    # a damaged record: its reader says so
        where: Optional[tuple[float, Optional[float]]] = degrees(latitude, longitude, lat, lon)
        if where is None and lon is None:
            # A latitude without its longitude: judged by the latitude alone.
            alone = degrees(latitude, longitude, lat, 0)
            where = None if alone is None else (alone[0], None)
        keys.append((slot, frames_text))
        found.append(TrackRecord(
            start, where[0] if where else None, where[1] if where else None,
            receivers if isinstance(receivers, int) else 0, frames if isinstance(frames, int) else 0,
            float(frequency) if isinstance(frequency, (int, float)) else None, bool(ambiguous)))
    marks: Marks = {}
    for index, reason in implausible_jumps(found, max_speed_kmh, resolution_km(schema)).items():
        slot, frames_text = keys[index]
        try:
            frames = json.loads(frames_text)
        except (TypeError, ValueError, RecursionError):
            continue
        if isinstance(frames, list) and all(frame is None or isinstance(frame, str) for frame in frames):
            marks[key_of(name, slot, frames)] = reason
    return marks


def marked(rows: Iterable[RecordRow], marks: Marks) -> Iterator[RecordRow]:
    """The rows, each off the track with its mark."""
    for row in rows:
        reason = marks.get(key_of(row.schema, row.slot, row.frames)) if marks else None
        yield row if reason is None else dataclasses.replace(row, mark=reason)


class KeptMarks:
    """``flight_marks`` for a reader answering many requests (the page's
    server): each flight's marks computed once and given again while
    ``stamp()`` says the database is as it was, so that every request does
    not follow the whole flight's track again. ``stamp`` is taken before
    the marks are read: a write meanwhile changes it, and the next request
    reads them again. Safe to call from many threads; one flight's marks
    are read by one of them at a time, the others waiting for them."""

    def __init__(self, stamp: Callable[[], Hashable]) -> None:
        self._stamp = stamp
        self._lock = threading.Lock()
        self._kept: dict[Hashable, tuple[Hashable, Marks]] = {}
        self._reading: dict[Hashable, threading.Lock] = {}

    def __call__(self, store: Store, schema: Schema, max_speed_kmh: float = DEFAULT_MAX_SPEED_KMH,
                 name: Optional[str] = None) -> Marks:
        name = schema.flight_name if name is None else name
        # What the marks depend on besides the records: the flight, the limit, the position's fields.
        key = (name, max_speed_kmh, schema.slot_seconds, repr(schema.role("latitude")),
               repr(schema.role("longitude")))
        with self._lock:
            reading = self._reading.setdefault(key, threading.Lock())
        with reading:
            stamp = self._stamp()
            with self._lock:
                kept = self._kept.get(key)
            if kept is not None and kept[0] == stamp:
                return kept[1]
            marks = flight_marks(store, schema, max_speed_kmh, name)
            with self._lock:
                self._kept[key] = (stamp, marks)
            return marks

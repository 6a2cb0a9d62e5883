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
from typing import Iterable, Iterator, Optional

from ..records import Schema
from ..records.position import degrees
from ..records.slots import slot_start
from ..records.track import DEFAULT_MAX_SPEED_KMH, TrackRecord, implausible_jumps
from .store import RecordRow, Store

#: A record by its schema, slot and frames, as ``Marks`` holds it.
RecordKey = tuple[str, int, tuple[Optional[str], ...]]
Marks = dict[RecordKey, str]

_KM_PER_DEGREE = math.pi * 6371.0 / 180.0

__all__ = ["DEFAULT_MAX_SPEED_KMH", "Marks", "flight_marks", "key_of", "marked", "resolution_km"]


def key_of(schema: str, slot: int, frames: Iterable[Optional[str]]) -> RecordKey:
    return schema, slot, tuple(frames)


def resolution_km(schema: Schema) -> float:
    """How far apart two positions of one place may read: a step of the
    latitude and of the longitude field (at the equator), and a kilometre."""
    steps = []
    for role in ("latitude", "longitude"):
        field = schema.role(role)
        step = (field.step or 1) if field is not None else 1
        steps.append(step / (field.scale if field is not None else 1) * _KM_PER_DEGREE)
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

# SPDX-License-Identifier: MIT
"""A flight: the records of one schema over a span of time, with who heard
them, as the page and the exports show them.

The schema comes from the store itself (its definition as last given), so
its units and roles are those of the latest ingest, and a reader needs no
schema file.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Optional, Sequence

from ..records import Schema
from ..records.track import DEFAULT_MAX_SPEED_KMH
from .store import RecordRow, Store
from .track import flight_marks, marked

#: The span the page and ``export`` show by default: the flight's last week.
DEFAULT_DAYS = 7


@dataclass(frozen=True)
class Flight:
    schema: Schema
    rows: list[RecordRow]                 # by start, those off the flight's track marked
    receivers: list[list[str]]            # per row: the receivers that heard any of its frames
    last_heard: Optional[float]           # Unix seconds of the latest slot a frame was heard in
    since: Optional[float]
    until: Optional[float]


def stored_schema(store: Store, name: str) -> Optional[Schema]:
    definition = store.schema_definitions().get(name)
    return None if definition is None else Schema.from_dict(definition)


def latest_schema(store: Store) -> Optional[str]:
    """The schema of the newest record (the latest flight); None without records."""
    latest: Optional[tuple[float, str]] = None
    for name in store.schema_definitions():
        span = store.record_span(name)
        if span is not None and (latest is None or span[1] > latest[0]):
            latest = (span[1], name)
    return None if latest is None else latest[1]


def default_since(store: Store, name: str) -> Optional[float]:
    """The start of the flight's last week: a week before its newest record."""
    span = store.record_span(name)
    return None if span is None else span[1] - DEFAULT_DAYS * 86_400


def read_flight(store: Store, schema: Schema, since: Optional[float] = None, until: Optional[float] = None,
                statuses: Optional[Sequence[str]] = None, name: Optional[str] = None,
                max_speed_kmh: float = DEFAULT_MAX_SPEED_KMH) -> Flight:
    """The records kept under ``name`` (None: the schema's flight name),
    those off the flight's track marked."""
    name = schema.flight_name if name is None else name
    # One query, so that a writer between reading records and their receivers cannot part them.
    heard = list(store.heard_records(name, schema.interval_slots, since=since, until=until, statuses=statuses))
    rows = list(marked((row for row, _ in heard), flight_marks(store, schema, max_speed_kmh, name)))
    receivers = [names for _, names in heard]
    return Flight(schema, rows, receivers, store.last_heard(name), since, until)

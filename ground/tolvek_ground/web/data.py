# SPDX-License-Identifier: MIT
"""What the page asks the server for, read from the store: the flights a
database holds, one flight's records over a span, and the parameters that
choose them. Runs in a worker thread, one read-only store per request."""

from __future__ import annotations

import json
import math
from dataclasses import dataclass
from typing import Any, Mapping, Optional

from ..locator import locator_centre
from ..records import Schema
from ..station import Store
from ..station.store import record_row
from ..station.flight import Flight, default_since, latest_schema, read_flight, stored_schema
from ..times import iso_time, parse_time

STATUSES = ("complete", "partial", "rejected")


class BadQuery(ValueError):
    """A query parameter the server refuses; the message says which and why."""


@dataclass(frozen=True)
class Choice:
    """The flight a request asks for: the schema, the span and the statuses."""

    schema: Optional[str]
    since: Optional[float]
    until: Optional[float]
    statuses: Optional[tuple[str, ...]]
    since_given: bool


_KNOWN = {"schema", "since", "until", "status", "format"}


def choice_of(query: Mapping[str, str], default_schema: Optional[str]) -> Choice:
    unknown = sorted(set(query) - _KNOWN)
    if unknown:
        raise BadQuery(f"unknown parameter {unknown[0]!r}; the parameters are {', '.join(sorted(_KNOWN))}")
    schema = query.get("schema") or default_schema
    times = {}
    for key in ("since", "until"):
        text = query.get(key, "")
        if not text:
            times[key] = None
            continue
        try:
            value = parse_time(text)
        except (ValueError, OverflowError):
            value = math.nan
        if not math.isfinite(value):
            raise BadQuery(f"{key}: {text!r} is neither an ISO 8601 date or time nor Unix seconds")
        times[key] = value
    statuses = None
    if query.get("status"):
        statuses = tuple(part.strip() for part in query["status"].split(",") if part.strip())
        if not statuses or any(status not in STATUSES for status in statuses):
            raise BadQuery(f"status: {query['status']!r} is not a list of {', '.join(STATUSES)}")
    return Choice(schema, times["since"], times["until"], statuses, bool(query.get("since")))


def schema_object(schema: Schema) -> dict[str, Any]:
    return {
        "name": schema.name,
        "format": schema.format,
        "description": schema.description,
        "frames": schema.frames_per_record,
        "fields": [{"name": f.name, "kind": f.kind, "unit": f.unit, "scale": f.scale, "role": f.role,
                    "min": f.min, "max": f.max, "values": list(f.values) if f.values else None}
                   for f in schema.fields],
    }


def flights(store: Store) -> dict[str, Any]:
    """The schemas the database holds records of, the latest flight first."""
    found = []
    for name in store.schema_definitions():
        span = store.record_span(name)
        if span is not None:
            found.append({"schema": name, "first": iso_time(span[0]), "last": iso_time(span[1]),
                          "records": span[2], "last_start": span[1]})
    found.sort(key=lambda flight: -flight.pop("last_start"))
    return {"flights": found, "latest": latest_schema(store)}


def resolve(store: Store, choice: Choice) -> tuple[Schema, Choice]:
    """The schema chosen (the latest flight's when none is) and the span,
    a week before the flight's newest record unless ``since`` is given."""
    name = choice.schema or latest_schema(store)
    if name is None:
        raise LookupError("the database holds no records yet")
    schema = stored_schema(store, name)
    if schema is None:
        raise BadQuery(f"schema: the database holds no schema named {name!r}")
    since = choice.since if choice.since_given else default_since(store, name)
    return schema, Choice(name, since, choice.until, choice.statuses, choice.since_given)


def flight_json(store: Store, choice: Choice) -> str:
    """A flight as the page reads it: times as Unix seconds (the page writes
    them as ``records`` does), each record's values as stored (the page
    divides them by their scale), the receivers unsorted. The stored JSON
    is passed on as it is: a month of records is read in well under the
    time that parsing and writing it again would take; it is parsed, not
    written again, so that a damaged record fails the request instead of
    the page (``StoreError``). ``places`` gives
    the receivers' places (latitude, longitude) where their locators say."""
    schema, chosen = resolve(store, choice)
    records = []
    slots = []
    for row in store.heard_record_texts(schema.name, schema.interval_slots, since=chosen.since, until=chosen.until,
                                        statuses=chosen.statuses):
        start = record_row(row, store.path).start
        slots.append(row[1])
        records.append(
            f'{{"start":{start},"status":{json.dumps(row[4])},"fields":{row[5]},"frames":{row[6]},'
            f'"missing":{row[7]},"verified":{"true" if row[8] else "false"},'
            f'"ambiguous":{"true" if row[9] else "false"},"reason":{json.dumps(row[10])},"receivers":{row[12]}}}')
    places = {}
    if slots:
        last_frame = (schema.frames_per_record - 1) * schema.interval_slots
        for receiver, grid in store.receiver_grids(schema.name, min(slots), max(slots) + last_frame).items():
            place = locator_centre(grid)
            if place is not None:
                places[receiver] = place
    head = json.dumps({"schema": schema_object(schema), "since": chosen.since, "until": chosen.until,
                       "last_heard": store.last_heard(schema.name), "places": places}, separators=(",", ":"))
    return head[:-1] + ',"records":[' + ",".join(records) + "]}"


def flight_of(store: Store, choice: Choice) -> Flight:
    schema, chosen = resolve(store, choice)
    return read_flight(store, schema, chosen.since, chosen.until, chosen.statuses)

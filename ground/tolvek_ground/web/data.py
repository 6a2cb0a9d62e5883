# SPDX-License-Identifier: MIT
"""What the page asks the server for, read from the store: the flights a
database holds, one flight's records over a span, one record's reports,
and the parameters that choose them. Runs in a worker thread, one
read-only store per request.

A flight is found in two places only: ``flight_sources`` lists the
flights, and ``flight_source`` finds one by its name; every reader here
takes what they give (a ``FlightSource``: its name, its schema, its own
span) and reads the records kept under its name within its span. The
flights are those of the database's flights table: its name (the schema's
flight key, else the schema's name), its launch and its end.
"""

from __future__ import annotations

import json
import math
import os
from dataclasses import dataclass
from typing import Any, Mapping, Optional

from ..archive.span import FOLLOWED_KIND
from ..export.display import FlightLabel, field_label, flight_colours
from ..locator import locator_centre
from ..records import Schema
from ..records.position import position
from ..records.slots import slot_of
from ..records.track import DEFAULT_MAX_SPEED_KMH
from ..station import Store
from ..station.flight import DEFAULT_DAYS, Flight, read_flight
from ..station.predictions import UnreadablePrediction, prediction_made, stored_prediction
from ..station.store import FlightRow, record_row
from ..station.track import MarksOf, flight_marks, key_of, marked
from ..times import parse_time

STATUSES = ("complete", "partial", "rejected")


class BadQuery(ValueError):
    """A query parameter the server refuses; the message says which and why."""


class UnknownFlight(LookupError):
    """No flight of that name."""

    def __init__(self, name: str) -> None:
        super().__init__(f"flight: the database holds no flight named {name!r}")
        self.name = name


@dataclass(frozen=True)
class FlightSource:
    """A flight as the station knows it: the name people know it by (its
    pages, exports and colour go by it), the schema its records are of,
    and its own span (records before its launch or from its end on are
    another flight's; None: open)."""

    name: str
    schema: Schema
    launch: Optional[float] = None
    end: Optional[float] = None

    def span(self, since: Optional[float], until: Optional[float]) -> tuple[Optional[float], Optional[float]]:
        """A span asked for, within the flight's own."""
        if self.launch is not None:
            since = self.launch if since is None else max(since, self.launch)
        if self.end is not None:
            until = self.end if until is None else min(until, self.end)
        return since, until


def flight_sources(store: Store) -> list[FlightSource]:
    """Every flight the database holds, in no order."""
    return [_source(row) for row in store.flights()]


def flight_source(store: Store, name: str) -> FlightSource:
    """The flight named ``name``; ``UnknownFlight`` where there is none."""
    row = store.flight(name)
    if row is None:
        raise UnknownFlight(name)
    return _source(row)


def _source(row: FlightRow) -> FlightSource:
    return FlightSource(row.name, Schema.from_dict(row.definition), row.launch, row.ended)


def _record_span(store: Store, source: FlightSource) -> Optional[tuple[float, float, int]]:
    """The first and last record's start and the count, within the flight's own span."""
    span = store.record_span(source.name)
    if span is None or (source.launch is None and source.end is None):
        return span
    since, until = source.span(None, None)
    starts = [row.start for row in store.records(schema=source.name, since=since, until=until)]
    return (starts[0], starts[-1], len(starts)) if starts else None


def _latest_position(store: Store, source: FlightSource, last: float, max_speed_kmh: float,
                     marks_of: MarksOf = flight_marks) -> Optional[dict[str, Any]]:
    """Where the flight's newest record with a position on its track was:
    its last day looked at first, then all of it."""
    schema = source.schema
    if schema.role("latitude") is None:
        return None
    marks = marks_of(store, schema, max_speed_kmh, source.name)
    for since in (last - 86_400, None):
        since, until = source.span(since, None)
        found = None
        for row in marked(store.records(schema=source.name, since=since, until=until), marks):
            where = position(schema, row.fields) if row.mark is None else None
            if where is not None:
                found = {"start": row.start, "latitude": where.latitude, "longitude": where.longitude,
                         "altitude": where.altitude}
        if found is not None:
            return found
    return None


def _followed(store: Store, source: FlightSource) -> Optional[dict[str, Any]]:
    """When ``follow`` last had an answer from the archive for the flight
    (the time it followed up to) and the spots of its frames it gave; None
    where the flight is not followed."""
    found = store.progress_of_kind(FOLLOWED_KIND, source.name)
    if not found:
        return None
    _, answered, spots, candidates = found[0]
    return {"answered": answered, "spots": spots, "candidate_spots": candidates}


def latest_flight(store: Store) -> Optional[str]:
    """The flight of the newest record; None without records."""
    found = []
    for source in flight_sources(store):
        span = _record_span(store, source)
        if span is not None:
            found.append((-span[1], source.name))
    return min(found)[1] if found else None


def flight_label(store: Store, source: FlightSource) -> FlightLabel:
    """The flight's name and its colour among the others'."""
    return FlightLabel(source.name, flight_colours(s.name for s in flight_sources(store))[source.name])


def flights(store: Store, max_speed_kmh: float = DEFAULT_MAX_SPEED_KMH,
            marks_of: MarksOf = flight_marks) -> dict[str, Any]:
    """The overview: each flight with its colour, its records' span and
    count, when it was last heard and where it last was; the flight of the
    newest record first (``latest`` names it), those without records last."""
    found = []
    sources = flight_sources(store)
    colours = flight_colours(source.name for source in sources)
    for source in sources:
        span = _record_span(store, source)
        found.append({
            "name": source.name, "schema": source.schema.name, "format": source.schema.format,
            "colour": colours[source.name], "launch": source.launch, "end": source.end,
            "first": span[0] if span else None, "last": span[1] if span else None,
            "records": span[2] if span else 0, "last_heard": store.last_heard(source.name),
            "position": _latest_position(store, source, span[1], max_speed_kmh, marks_of) if span else None,
            "archive": _followed(store, source),
        })
    found.sort(key=lambda flight: (flight["last"] is None, -(flight["last"] or 0), flight["name"]))
    return {"flights": found, "latest": found[0]["name"] if found and found[0]["last"] is not None else None}


@dataclass(frozen=True)
class Choice:
    """What a request asks for: the flight, the span and the statuses."""

    flight: Optional[str]
    since: Optional[float]
    until: Optional[float]
    statuses: Optional[tuple[str, ...]]
    since_given: bool
    max_speed_kmh: float = DEFAULT_MAX_SPEED_KMH     # the limit of the flight's track, as served


# "schema" is the flight's older name, kept for addresses saved before.
_KNOWN = {"flight", "schema", "since", "until", "status", "format", "start"}


def choice_of(query: Mapping[str, str], default_flight: Optional[str],
              max_speed_kmh: float = DEFAULT_MAX_SPEED_KMH) -> Choice:
    unknown = sorted(set(query) - _KNOWN)
    if unknown:
        raise BadQuery(f"unknown parameter {unknown[0]!r}; the parameters are {', '.join(sorted(_KNOWN))}")
    flight = query.get("flight") or query.get("schema") or default_flight
    times = {key: time_of(query, key) for key in ("since", "until")}
    statuses = None
    if query.get("status"):
        statuses = tuple(part.strip() for part in query["status"].split(",") if part.strip())
        if not statuses or any(status not in STATUSES for status in statuses):
            raise BadQuery(f"status: {query['status']!r} is not a list of {', '.join(STATUSES)}")
    return Choice(flight, times["since"], times["until"], statuses, bool(query.get("since")), max_speed_kmh)


def time_of(query: Mapping[str, str], key: str) -> Optional[float]:
    text = query.get(key, "")
    if not text:
        return None
    try:
        value = parse_time(text)
    except (ValueError, OverflowError):
        value = math.nan
    if not math.isfinite(value):
        raise BadQuery(f"{key}: {text!r} is neither an ISO 8601 date or time nor Unix seconds")
    return value


def schema_object(schema: Schema) -> dict[str, Any]:
    return {
        "name": schema.name,
        "format": schema.format,
        "description": schema.description,
        "frames": schema.frames_per_record,
        "fields": [{"name": f.name, "label": field_label(f), "kind": f.kind, "unit": f.unit, "scale": f.scale,
                    "role": f.role, "min": f.min, "max": f.max, "values": list(f.values) if f.values else None}
                   for f in schema.fields],
    }


def resolve(store: Store, choice: Choice) -> tuple[FlightSource, Choice]:
    """The flight chosen (the latest when none is) and the span: a week
    before the flight's newest record unless ``since`` is given, and within
    the flight's own. ``LookupError`` where there is no flight yet."""
    if choice.flight is None:
        name = latest_flight(store)
        if name is None:
            raise LookupError("the database holds no records yet")
    else:
        name = choice.flight
    try:
        source = flight_source(store, name)
    except UnknownFlight as error:
        raise BadQuery(str(error)) from None
    since = choice.since
    if not choice.since_given:
        span = _record_span(store, source)
        since = None if span is None else span[1] - DEFAULT_DAYS * 86_400
    since, until = source.span(since, choice.until)
    return source, Choice(name, since, until, choice.statuses, choice.since_given, choice.max_speed_kmh)


def flight_json(store: Store, choice: Choice, marks_of: MarksOf = flight_marks) -> str:
    """A flight as the page reads it: times as Unix seconds (the page writes
    them as ``records`` does), each record's values as stored (the page
    divides them by their scale), the receivers unsorted. The stored JSON
    is passed on as it is: a month of records is read in well under the
    time that parsing and writing it again would take; it is parsed, not
    written again, so that a damaged record fails the request instead of
    the page (``StoreError``). ``places`` gives
    the receivers' places (latitude, longitude) where their locators say."""
    source, chosen = resolve(store, choice)
    schema = source.schema
    records = []
    slots = []
    marks = marks_of(store, schema, chosen.max_speed_kmh, source.name)
    for row in store.heard_record_texts(source.name, schema.interval_slots, since=chosen.since, until=chosen.until,
                                        statuses=chosen.statuses):
        read = record_row(row, store.path)
        slots.append(row[1])
        records.append(
            f'{{"start":{read.start},"status":{json.dumps(row[4])},"fields":{row[5]},"frames":{row[6]},'
            f'"missing":{row[7]},"verified":{"true" if row[8] else "false"},'
            f'"ambiguous":{"true" if row[9] else "false"},"reason":{json.dumps(row[10])},"receivers":{row[12]},'
            f'"mark":{json.dumps(marks.get(key_of(read.schema, read.slot, read.frames)))}}}')
    places = {}
    if slots:
        last_frame = (schema.frames_per_record - 1) * schema.interval_slots
        for receiver, grid in store.receiver_grids(source.name, min(slots), max(slots) + last_frame).items():
            place = locator_centre(grid)
            if place is not None:
                places[receiver] = place
    head = json.dumps({"flight": {"name": source.name, "colour": flight_label(store, source).colour,
                                  "launch": source.launch, "end": source.end},
                       "schema": schema_object(schema), "since": chosen.since, "until": chosen.until,
                       "last_heard": store.last_heard(source.name), "places": places,
                       "prediction_made": prediction_made(store, source.name)}, separators=(",", ":"))
    return head[:-1] + ',"records":[' + ",".join(records) + "]}"


def record_json(store: Store, choice: Choice, start: Optional[float]) -> dict[str, Any]:
    """The records of the flight starting at ``start`` (one, or two partial
    ones of the same start), each frame with every receiver's report of
    it: the receiver, its locator, SNR, frequency, and the file and line
    the report was read from (the file by its name alone)."""
    if start is None:
        raise BadQuery("start: the record's start is needed")
    source, _ = resolve(store, choice)
    schema = source.schema
    found = []
    slot = slot_of(start, schema.slot_seconds)
    for row in store.records(schema=source.name, since=start, until=start + schema.slot_seconds / 2):
        if row.slot != slot:
            continue
        frames = []
        for number, text in enumerate(row.frames):
            frame_slot = row.slot + number * schema.interval_slots
            reports = [] if text is None else [
                {"receiver": reporter, "locator": grid, "snr": snr, "frequency_hz": frequency,
                 "source": os.path.basename(path), "line": line}
                for reporter, snr, frequency, grid, path, line in store.frame_reports(source.name, frame_slot, text)]
            frames.append({"position": number, "text": text, "start": frame_slot * schema.slot_seconds,
                           "reports": reports})
        found.append({"start": row.start, "status": row.status, "frames": frames})
    return {"flight": source.name, "records": found}


def flight_of(store: Store, choice: Choice) -> tuple[FlightSource, Flight]:
    source, chosen = resolve(store, choice)
    return source, read_flight(store, source.schema, chosen.since, chosen.until, chosen.statuses, source.name,
                               chosen.max_speed_kmh)


#: The form of a stored prediction this page reads (``tolvek_ground.predict.prediction.FORM``).
PREDICTION_FORM = 1


def prediction_json(store: Store, choice: Choice) -> dict[str, Any]:
    """The flight's latest prediction as the page draws it: the run, the
    spread, when it was made, its start, and each altitude's line of
    [Unix seconds, latitude, longitude], the one at the start's own
    altitude marked ``centre``; ``prediction`` null where none is stored,
    or where it cannot be read or is of a form this page does not read
    (``note`` says so)."""
    source, _ = resolve(store, choice)
    try:
        stored = stored_prediction(store, source.name)
    except UnreadablePrediction as error:
        return {"flight": source.name, "prediction": None, "note": str(error)}
    if stored is None:
        return {"flight": source.name, "prediction": None}
    form = stored.prediction
    if form.get("form") != PREDICTION_FORM:
        return {"flight": source.name, "prediction": None,
                "note": f"the stored prediction is of form {form.get('form')!r}, which this page does not read"}
    try:
        start = form["start"]
        lines = form["lines"]
        centre = len(lines) // 2
        shown = [{"altitude": float(line["altitude"]), "end": str(line["end"]), "centre": index == centre,
                  "points": [[float(t), float(lat), float(lon)] for t, lat, lon in line["points"]]}
                 for index, line in enumerate(lines)]
        prediction = {"made": stored.made, "run": stored.run, "spread": stored.spread, "until": float(form["until"]),
                      "start": {key: float(start[key]) for key in ("time", "latitude", "longitude", "altitude")},
                      "lines": shown}
    except (KeyError, TypeError, ValueError) as error:
        return {"flight": source.name, "prediction": None,
                "note": str(UnreadablePrediction(source.name, repr(error)))}
    return {"flight": source.name, "prediction": prediction}

# SPDX-License-Identifier: MIT
"""Where a prediction starts: the latest record of a tracker that says
where it was and how high (its fields of the latitude, longitude and
altitude roles), from the station's store.

Only records the check passed and no other reading fits (complete ones,
and partial ones whose position frames arrived) are taken: a rejected or
ambiguous record's position may be another tracker's.
"""

from __future__ import annotations

from typing import Optional

from ..records import Schema
from ..records.position import position
from ..records.track import DEFAULT_MAX_SPEED_KMH
from ..station.store import Store
from ..station.track import flight_marks, marked
from .prediction import Start

#: How far back the search looks first, then widens: most flights' latest record is recent.
_FIRST_LOOK_SECONDS = 86_400.0


class StartError(Exception):
    """No start: the store holds no record of the schema with a position and an altitude."""

    def __init__(self, reason: str) -> None:
        super().__init__(reason)
        self.reason = reason


def latest_start(store: Store, schema: Schema, *, since: Optional[float] = None,
                 until: Optional[float] = None, max_speed_kmh: float = DEFAULT_MAX_SPEED_KMH) -> Start:
    """The start from ``schema``'s latest record with a position and an
    altitude on its track, among those starting from ``since`` and before
    ``until`` (a flight's span) where given."""
    for role in ("latitude", "longitude", "altitude"):
        if schema.role(role) is None:
            raise StartError(f"{schema.name}: no field has the role {role!r}, so its records say not where "
                             "the balloon floats")
    span = store.record_span(schema.flight_name)
    if span is None:
        raise StartError(f"{schema.name}: the store holds no records of it")
    first, last = span[0], span[1] if until is None else min(span[1], until)
    if since is not None:
        first = max(first, since)
    marks = flight_marks(store, schema, max_speed_kmh)
    look = _FIRST_LOOK_SECONDS
    while True:
        begin = last - look if last - look > first else None
        found: Optional[Start] = None
        for row in marked(store.records(schema=schema.flight_name, since=begin if begin is not None else since,
                                        until=until, statuses=("complete", "partial")), marks):
            where = position(schema, row.fields)
            if where is not None and where.altitude is not None and not row.ambiguous and row.mark is None:
                found = Start(float(row.start), where.latitude, where.longitude, where.altitude, schema.name)
        if found is not None:
            return found
        if begin is None:
            raise StartError(f"{schema.name}: none of its records holds a position and an altitude")
        look *= 8

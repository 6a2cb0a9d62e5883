# SPDX-License-Identifier: MIT
"""The points of a flight: each record whose position arrived, where it
was; its track is those not marked off it (an implausible jump)."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Optional

from ..records.position import position
from ..station.flight import Flight
from ..station.store import RecordRow


@dataclass(frozen=True)
class Point:
    row: RecordRow
    receivers: list[str]
    latitude: float                 # degrees
    longitude: float                # degrees, -180 ... 180
    altitude: Optional[float]       # metres, where the record holds it


def points(flight: Flight) -> list[Point]:
    """The records holding both latitude and longitude (complete ones, and
    partial ones whose position frames arrived), by start."""
    found = []
    for row, receivers in zip(flight.rows, flight.receivers):
        where = position(flight.schema, row.fields)
        if where is not None:
            found.append(Point(row, receivers, *where))
    return found


def on_track(found: list[Point]) -> list[Point]:
    """The points the flight's track joins: none marked off it."""
    return [point for point in found if point.row.mark is None]


def crosses_antimeridian(west: float, east: float) -> bool:
    """Whether the short way from one longitude to the next crosses 180°."""
    return abs(east - west) > 180.0

# SPDX-License-Identifier: MIT
"""The points of a flight: each record whose position arrived, where it was."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Optional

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
    schema = flight.schema
    latitude, longitude, altitude = schema.role("latitude"), schema.role("longitude"), schema.role("altitude")
    if latitude is None or longitude is None:
        return []
    found = []
    for row, receivers in zip(flight.rows, flight.receivers):
        lat, lon = row.fields.get(latitude.name), row.fields.get(longitude.name)
        if not isinstance(lat, int) or not isinstance(lon, int):
            continue
        lat_degrees, lon_degrees = float(latitude.shown(lat)), float(longitude.shown(lon))
        if not -90.0 <= lat_degrees <= 90.0:
            continue
        if not -180.0 <= lon_degrees <= 180.0:
            lon_degrees = (lon_degrees + 180.0) % 360.0 - 180.0
        height = row.fields.get(altitude.name) if altitude is not None else None
        found.append(Point(row, receivers, lat_degrees, lon_degrees,
                           float(altitude.shown(height)) if altitude is not None and isinstance(height, int) else None))
    return found


def crosses_antimeridian(west: float, east: float) -> bool:
    """Whether the short way from one longitude to the next crosses 180°."""
    return abs(east - west) > 180.0

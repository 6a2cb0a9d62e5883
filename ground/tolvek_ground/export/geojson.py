# SPDX-License-Identifier: MIT
"""A flight as GeoJSON (RFC 7946): the track as a line, cut where it
crosses the antimeridian, and a point per record whose position arrived,
its values in ``properties``. Positions are [longitude, latitude, altitude]."""

from __future__ import annotations

import json
from typing import Any, Optional, TextIO

from ..station.flight import Flight
from .display import FlightLabel
from .records import record_object
from .track import Point, crosses_antimeridian, on_track, points

Position = list[float]


def _position(longitude: float, latitude: float, altitude: Optional[float]) -> Position:
    return [round(longitude, 6), round(latitude, 6)] + ([altitude] if altitude is not None else [])


def track_lines(found: list[Point]) -> list[list[Position]]:
    """The track's lines: a new one begins where it crosses 180°, both ends
    on the meridian at the latitude (and altitude) met there (RFC 7946 3.1.9)."""
    lines: list[list[Position]] = [[]]
    previous: Optional[Point] = None
    for point in found:
        if previous is not None and crosses_antimeridian(previous.longitude, point.longitude):
            east = point.longitude + (360.0 if point.longitude < previous.longitude else -360.0)
            edge = 180.0 if east > previous.longitude else -180.0
            share = (edge - previous.longitude) / (east - previous.longitude)
            latitude = previous.latitude + share * (point.latitude - previous.latitude)
            altitude = (None if previous.altitude is None or point.altitude is None
                        else round(previous.altitude + share * (point.altitude - previous.altitude), 1))
            lines[-1].append(_position(edge, latitude, altitude))
            lines.append([_position(-edge, latitude, altitude)])
        lines[-1].append(_position(point.longitude, point.latitude, point.altitude))
        previous = point
    return [line for line in lines if line]


def flight_geojson(flight: Flight, name: Optional[str] = None) -> dict[str, Any]:
    found = points(flight)
    features: list[dict[str, Any]] = []
    # A record off the track is a point of its own, never part of the line.
    lines = [line for line in track_lines(on_track(found)) if len(line) >= 2]
    if lines:
        geometry = ({"type": "LineString", "coordinates": lines[0]} if len(lines) == 1
                    else {"type": "MultiLineString", "coordinates": lines})
        features.append({"type": "Feature", "geometry": geometry,
                         "properties": {"flight": flight.schema.name if name is None else name,
                                        "schema": flight.schema.name, "track": True, "points": len(on_track(found))}})
    for point in found:
        properties = record_object(point.row)
        properties["receiver_names"] = point.receivers
        features.append({"type": "Feature", "properties": properties, "geometry": {
            "type": "Point", "coordinates": _position(point.longitude, point.latitude, point.altitude)}})
    return {"type": "FeatureCollection", "features": features}


def write_geojson(flight: Flight, out: TextIO, label: FlightLabel) -> None:
    json.dump(flight_geojson(flight, label.name), out, ensure_ascii=False)
    out.write("\n")

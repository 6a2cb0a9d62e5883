# SPDX-License-Identifier: MIT
"""Regions as GeoJSON gives them (a Polygon or a MultiPolygon, bare, as a
Feature or as a FeatureCollection of such), and whether a point is inside.

Positions are ``[longitude, latitude]`` and edges are straight lines between
them in those coordinates, as GeoJSON has it. A point is inside a polygon
when it is inside its outer ring and inside none of its holes, whatever
way the rings wind; a point on an edge is inside. A region across the
antimeridian may be written either way GeoJSON writers use: cut at ±180°
into a MultiPolygon, or with longitudes carried on past 180° (170 to 190);
a point is tested at its longitude and a turn of the globe either side. An
edge spanning more than 180° of longitude is refused: it would go the long
way round the globe, which is seldom what was meant.
"""

from __future__ import annotations

import json
import math
from dataclasses import dataclass
from typing import Any

Ring = tuple[tuple[float, float], ...]          # (longitude, latitude), closed: the last equals the first


class RegionError(Exception):
    """A region that is no Polygon or MultiPolygon this module can take."""

    def __init__(self, reason: str) -> None:
        super().__init__(reason)
        self.reason = reason


@dataclass(frozen=True)
class Polygon:
    outer: Ring
    holes: tuple[Ring, ...]


@dataclass(frozen=True)
class Region:
    name: str
    polygons: tuple[Polygon, ...]

    def contains(self, latitude: float, longitude: float) -> bool:
        for lon in (longitude, longitude + 360.0, longitude - 360.0):
            for polygon in self.polygons:
                if _in_ring(polygon.outer, lon, latitude) and not any(
                        _in_ring(hole, lon, latitude) and not _on_ring(hole, lon, latitude)
                        for hole in polygon.holes):
                    return True
        return False


def _on_segment(ax: float, ay: float, bx: float, by: float, x: float, y: float) -> bool:
    cross = (bx - ax) * (y - ay) - (by - ay) * (x - ax)
    scale = max(abs(bx - ax), abs(by - ay), 1.0)
    return (abs(cross) <= 1e-12 * scale * scale and min(ax, bx) - 1e-12 <= x <= max(ax, bx) + 1e-12
            and min(ay, by) - 1e-12 <= y <= max(ay, by) + 1e-12)


def _on_ring(ring: Ring, x: float, y: float) -> bool:
    return any(_on_segment(*ring[i], *ring[i + 1], x, y) for i in range(len(ring) - 1))


def _in_ring(ring: Ring, x: float, y: float) -> bool:
    """Even-odd rule by a ray towards +x, each edge counted half-open in y
    so that a vertex the ray passes through counts once; an edge's points
    are inside."""
    inside = False
    for i in range(len(ring) - 1):
        (ax, ay), (bx, by) = ring[i], ring[i + 1]
        if _on_segment(ax, ay, bx, by, x, y):
            return True
        if (ay > y) != (by > y):
            crossing = ax + (y - ay) * (bx - ax) / (by - ay)
            if crossing > x:
                inside = not inside
    return inside


def _position(value: Any, where: str) -> tuple[float, float]:
    if not isinstance(value, list) or len(value) < 2 or not all(
            isinstance(number, (int, float)) and not isinstance(number, bool) for number in value[:2]):
        raise RegionError(f"{where}: a position is [longitude, latitude]")
    lon, lat = float(value[0]), float(value[1])
    if not (math.isfinite(lon) and math.isfinite(lat)) or not -90.0 <= lat <= 90.0 or not -360.0 <= lon <= 360.0:
        raise RegionError(f"{where}: [{value[0]}, {value[1]}] is no longitude (-360 ... 360) and latitude (-90 ... 90)")
    return lon, lat


def _ring(value: Any, where: str) -> Ring:
    if not isinstance(value, list):
        raise RegionError(f"{where}: a ring is a list of positions")
    ring = tuple(_position(point, f"{where}, position {index + 1}") for index, point in enumerate(value))
    if len(ring) < 4:
        raise RegionError(f"{where}: a ring needs at least 4 positions, the last the same as the first")
    if ring[0] != ring[-1]:
        raise RegionError(f"{where}: a ring must end where it begins")
    for index in range(len(ring) - 1):
        if abs(ring[index + 1][0] - ring[index][0]) > 180.0:
            raise RegionError(f"{where}: the edge after position {index + 1} spans more than 180° of longitude; "
                              "cut the polygon at the antimeridian or carry its longitudes on past 180")
    return ring


def _polygon(value: Any, where: str) -> Polygon:
    if not isinstance(value, list) or not value:
        raise RegionError(f"{where}: a polygon is a list of rings, the outer one first")
    rings = [_ring(ring, f"{where}, ring {index + 1}") for index, ring in enumerate(value)]
    return Polygon(rings[0], tuple(rings[1:]))


def _geometry(value: Any, where: str) -> list[Polygon]:
    if not isinstance(value, dict):
        raise RegionError(f"{where}: not a GeoJSON object")
    kind = value.get("type")
    if kind == "Polygon":
        return [_polygon(value.get("coordinates"), where)]
    if kind == "MultiPolygon":
        coordinates = value.get("coordinates")
        if not isinstance(coordinates, list) or not coordinates:
            raise RegionError(f"{where}: a MultiPolygon's coordinates are a list of polygons")
        return [_polygon(polygon, f"{where}, polygon {index + 1}") for index, polygon in enumerate(coordinates)]
    if kind == "Feature":
        return _geometry(value.get("geometry"), where)
    if kind == "FeatureCollection":
        features = value.get("features")
        if not isinstance(features, list) or not features:
            raise RegionError(f"{where}: a FeatureCollection without features")
        return [polygon for index, feature in enumerate(features)
                for polygon in _geometry(feature, f"{where}, feature {index + 1}")]
    raise RegionError(f"{where}: a {str(kind)[:40]!r}, not a Polygon or MultiPolygon")


def region_of(name: str, geojson: Any) -> Region:
    """The region a parsed GeoJSON value gives; ``RegionError`` if none."""
    return Region(name, tuple(_geometry(geojson, "GeoJSON")))


def read_region(name: str, path: str) -> Region:
    """The region of a GeoJSON file; ``RegionError`` for a bad one, OSError
    for a file that cannot be read."""
    with open(path, encoding="utf-8") as file:
        try:
            value = json.load(file)
        except (ValueError, RecursionError) as error:
            raise RegionError(f"not JSON: {str(error)[:200]}") from None
    return region_of(name, value)


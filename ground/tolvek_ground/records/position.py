# SPDX-License-Identifier: MIT
"""Where a record says its tracker was: the fields of the latitude,
longitude and altitude roles, in degrees and metres."""

from __future__ import annotations

from typing import TYPE_CHECKING, Mapping, NamedTuple, Optional

if TYPE_CHECKING:
    from .field import Field
    from .schema import Schema


class Position(NamedTuple):
    latitude: float                 # degrees
    longitude: float                # degrees, -180 ... 180
    altitude: Optional[float]       # metres, where the record holds it


def _number(value: object) -> bool:
    return isinstance(value, int) and not isinstance(value, bool)


def degrees(latitude: Field, longitude: Field, lat: object, lon: object) -> Optional[tuple[float, float]]:
    """The latitude and longitude that values of the latitude and longitude
    fields say: None unless both are numbers and the latitude is one; a
    longitude past 180° is brought round."""
    if not _number(lat) or not _number(lon):
        return None
    lat_degrees, lon_degrees = float(latitude.shown(lat)), float(longitude.shown(lon))  # type: ignore[arg-type]
    if not -90.0 <= lat_degrees <= 90.0:
        return None
    if not -180.0 <= lon_degrees <= 180.0:
        lon_degrees = (lon_degrees + 180.0) % 360.0 - 180.0
    return lat_degrees, lon_degrees


def position(schema: Schema, fields: Mapping[str, object]) -> Optional[Position]:
    """The position a record's fields hold: None unless both latitude and
    longitude arrived (a partial record may lack them), as ``degrees``."""
    latitude, longitude, altitude = schema.role("latitude"), schema.role("longitude"), schema.role("altitude")
    if latitude is None or longitude is None:
        return None
    where = degrees(latitude, longitude, fields.get(latitude.name), fields.get(longitude.name))
    if where is None:
        return None
    height = fields.get(altitude.name) if altitude is not None else None
    return Position(*where,
                    float(altitude.shown(height)) if altitude is not None and _number(height) else None)  # type: ignore[arg-type]

# SPDX-License-Identifier: MIT
"""A flight's records written out: GPX, KML, GeoJSON, and CSV and JSON Lines
as ``records`` prints them."""

from __future__ import annotations

from typing import Callable, TextIO

from ..station.flight import Flight
from .geojson import flight_geojson, write_geojson
from .gpx import write_gpx
from .kml import write_kml
from .records import csv_columns, record_line, record_object, write_records
from .track import Point, points


def _records(output: str) -> Callable[[Flight, TextIO], None]:
    def write(flight: Flight, out: TextIO) -> None:
        write_records(flight.rows, output, [field.name for field in flight.schema.fields], out)
    return write


#: Each format: how it is written, its media type and its file's suffix.
FORMATS: dict[str, tuple[Callable[[Flight, TextIO], None], str, str]] = {
    "gpx": (write_gpx, "application/gpx+xml", "gpx"),
    "kml": (write_kml, "application/vnd.google-earth.kml+xml", "kml"),
    "geojson": (write_geojson, "application/geo+json", "geojson"),
    "csv": (_records("csv"), "text/csv", "csv"),
    "jsonl": (_records("jsonl"), "application/jsonl", "jsonl"),
}


def write_export(output: str, flight: Flight, out: TextIO) -> None:
    FORMATS[output][0](flight, out)


__all__ = ["FORMATS", "Point", "csv_columns", "flight_geojson", "points", "record_line", "record_object",
           "write_export", "write_records"]

# SPDX-License-Identifier: MIT
"""A flight's records written out: GPX, KML, GeoJSON, CSV in the units
people read, and JSON Lines as ``records`` prints them."""

from __future__ import annotations

from typing import Callable, Optional, TextIO

from ..station.flight import Flight
from .display import FlightLabel, export_file_name, field_heading, field_label, flight_colour, flight_colours
from .display_csv import write_display_csv
from .geojson import flight_geojson, write_geojson
from .gpx import write_gpx
from .kml import write_kml
from .records import csv_columns, record_line, record_object, write_records
from .track import Point, points


Writer = Callable[[Flight, TextIO, FlightLabel], None]


def _json_lines(flight: Flight, out: TextIO, label: FlightLabel) -> None:
    write_records(flight.rows, "jsonl", [field.name for field in flight.schema.fields], out)


#: Each format: how it is written (the flight, the output, the flight's
#: name and colour), its media type and its file's suffix.
FORMATS: dict[str, tuple[Writer, str, str]] = {
    "gpx": (write_gpx, "application/gpx+xml", "gpx"),
    "kml": (write_kml, "application/vnd.google-earth.kml+xml", "kml"),
    "geojson": (write_geojson, "application/geo+json", "geojson"),
    "csv": (write_display_csv, "text/csv", "csv"),
    "jsonl": (_json_lines, "application/jsonl", "jsonl"),
}


def write_export(output: str, flight: Flight, out: TextIO, label: Optional[FlightLabel] = None) -> None:
    """``label``: the flight as people know it (default: its schema's name, and that name's colour)."""
    FORMATS[output][0](flight, out, label or FlightLabel(flight.schema.name, flight_colour(flight.schema.name)))


__all__ = ["FORMATS", "FlightLabel", "Point", "csv_columns", "export_file_name", "field_heading", "field_label",
           "flight_colour", "flight_colours", "flight_geojson", "points", "record_line", "record_object", "write_export", "write_records"]

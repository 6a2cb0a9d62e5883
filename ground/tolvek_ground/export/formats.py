# SPDX-License-Identifier: MIT
"""Each format a flight is exported in, and the writing of one."""

from __future__ import annotations

from typing import Callable, Optional, TextIO

from ..station.flight import Flight
from .display import FlightLabel, flight_colour
from .display_csv import write_display_csv
from .geojson import write_geojson
from .gpx import write_gpx
from .kml import write_kml
from .records import write_records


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

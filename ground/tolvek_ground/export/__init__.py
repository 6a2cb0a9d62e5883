# SPDX-License-Identifier: MIT
"""A flight's records written out: GPX, KML, GeoJSON, CSV in the units
people read, and JSON Lines as ``records`` prints them. Each name loads
its module when first used (see ``lazy``)."""

from __future__ import annotations

from typing import TYPE_CHECKING

from ..lazy import lazy_package

if TYPE_CHECKING:
    from .display import FlightLabel, export_file_name, field_heading, field_label, flight_colour, flight_colours
    from .formats import FORMATS, write_export
    from .geojson import flight_geojson
    from .records import csv_columns, record_line, record_object, write_records
    from .track import Point, points

__all__ = ["FORMATS", "FlightLabel", "Point", "csv_columns", "export_file_name", "field_heading", "field_label",
           "flight_colour", "flight_colours", "flight_geojson", "points", "record_line", "record_object", "write_export", "write_records"]

lazy_package(__name__, {
    "FlightLabel": ".display", "export_file_name": ".display", "field_heading": ".display", "field_label": ".display",
    "flight_colour": ".display", "flight_colours": ".display", "FORMATS": ".formats", "write_export": ".formats",
    "flight_geojson": ".geojson", "csv_columns": ".records", "record_line": ".records", "record_object": ".records",
    "write_records": ".records", "Point": ".track", "points": ".track",
})

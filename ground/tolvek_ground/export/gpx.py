# SPDX-License-Identifier: MIT
"""A flight as GPX 1.1: one track, a point per record whose position
arrived, with its altitude and time; the record's other values, as
``records`` prints them, in the point's extensions. A record marked off
the track (an implausible jump) is a waypoint instead, its mark its
description."""

from __future__ import annotations

from typing import TextIO

from ..station.flight import Flight
from ..times import iso_time
from .display import FlightLabel
from .track import Point, points
from .xml_text import xml_text

#: The namespace of the extensions.
NAMESPACE = "urn:tolvek:gpx:record:1"


def write_gpx(flight: Flight, out: TextIO, label: FlightLabel) -> None:
    name = xml_text(label.name)
    out.write('<?xml version="1.0" encoding="UTF-8"?>\n'
              f'<gpx version="1.1" creator="tolvek-ground" xmlns="http://www.topografix.com/GPX/1/1" '
              f'xmlns:tolvek="{NAMESPACE}">\n'
              f'<metadata><name>{name}</name></metadata>\n')
    found = points(flight)
    # GPX puts waypoints before tracks.
    for point in found:
        if point.row.mark is not None:
            _point(out, "wpt", point)
    out.write(f"<trk><name>{name}</name><trkseg>\n")
    for point in found:
        if point.row.mark is None:
            _point(out, "trkpt", point)
    out.write("</trkseg></trk>\n</gpx>\n")


def _point(out: TextIO, element: str, point: Point) -> None:
    row = point.row
    out.write(f'<{element} lat="{point.latitude:.6f}" lon="{point.longitude:.6f}">')
    if point.altitude is not None:
        out.write(f"<ele>{point.altitude:g}</ele>")
    out.write(f"<time>{iso_time(row.start)}</time>")
    if row.mark is not None:
        out.write(f"<name>{iso_time(row.start)}</name><desc>{xml_text(row.mark)}</desc>")
    out.write(f"<extensions><tolvek:status>{xml_text(row.status)}</tolvek:status>")
    for field, value in row.fields.items():
        out.write(f'<tolvek:field name="{xml_text(field)}">{xml_text(value)}</tolvek:field>')
    if row.missing:
        out.write(f"<tolvek:missing>{' '.join(xml_text(p) for p in row.missing)}</tolvek:missing>")
    if row.reason:
        out.write(f"<tolvek:reason>{xml_text(row.reason)}</tolvek:reason>")
    if row.mark:
        out.write(f"<tolvek:mark>{xml_text(row.mark)}</tolvek:mark>")
    out.write(f"<tolvek:receivers>{xml_text(row.receivers)}</tolvek:receivers></extensions></{element}>\n")

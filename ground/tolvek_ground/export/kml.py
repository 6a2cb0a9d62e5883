# SPDX-License-Identifier: MIT
"""A flight as KML 2.2: a timed track (gx:Track) at absolute altitude, and
a placemark per record whose position arrived, with its time and values."""

from __future__ import annotations

from typing import TextIO

from ..station.flight import Flight
from ..times import iso_time
from .track import Point, points
from .xml_text import xml_text


def _coordinates(point: Point, separator: str) -> str:
    values = [f"{point.longitude:.6f}", f"{point.latitude:.6f}"]
    if point.altitude is not None:
        values.append(f"{point.altitude:g}")
    return separator.join(values)


def write_kml(flight: Flight, out: TextIO) -> None:
    found = points(flight)
    # Without an altitude the track lies on the ground, not at sea level.
    mode = "absolute" if flight.schema.role("altitude") is not None else "clampToGround"
    name = xml_text(flight.schema.name)
    out.write('<?xml version="1.0" encoding="UTF-8"?>\n'
              '<kml xmlns="http://www.opengis.net/kml/2.2" xmlns:gx="http://www.google.com/kml/ext/2.2">\n'
              f"<Document><name>{name}</name>\n"
              f"<Placemark><name>{name} track</name><gx:Track><altitudeMode>{mode}</altitudeMode>\n")
    for point in found:
        out.write(f"<when>{iso_time(point.row.start)}</when>")
    out.write("\n")
    for point in found:
        out.write(f"<gx:coord>{_coordinates(point, ' ')}</gx:coord>")
    out.write("\n</gx:Track></Placemark>\n")
    for point in found:
        row = point.row
        out.write(f"<Placemark><name>{iso_time(row.start)}</name><TimeStamp><when>{iso_time(row.start)}</when>"
                  f'</TimeStamp><ExtendedData><Data name="status"><value>{row.status}</value></Data>')
        for field, value in row.fields.items():
            out.write(f'<Data name="{xml_text(field)}"><value>{xml_text(value)}</value></Data>')
        if row.reason:
            out.write(f'<Data name="reason"><value>{xml_text(row.reason)}</value></Data>')
        out.write(f'<Data name="receivers"><value>{row.receivers}</value></Data></ExtendedData>'
                  f"<Point><altitudeMode>{mode}</altitudeMode>"
                  f"<coordinates>{_coordinates(point, ',')}</coordinates></Point></Placemark>\n")
    out.write("</Document>\n</kml>\n")

# SPDX-License-Identifier: MIT
"""A flight as KML 2.2: a timed track (gx:Track) at absolute altitude,
drawn in the flight's colour down to the ground, the latest position
marked, and a placemark per record whose position arrived, with its time
and values; a record marked off the track (an implausible jump) is a
placemark of its own style, outside the track, its mark among its values."""

from __future__ import annotations

from typing import TextIO

from ..station.flight import Flight
from ..times import iso_time
from .display import FlightLabel
from .track import Point, on_track, points
from .xml_text import xml_text


def _coordinates(point: Point, separator: str) -> str:
    values = [f"{point.longitude:.6f}", f"{point.latitude:.6f}"]
    if point.altitude is not None:
        values.append(f"{point.altitude:g}")
    return separator.join(values)


def kml_colour(colour: str, alpha: int = 0xff) -> str:
    """``#rrggbb`` as KML writes colours: aabbggrr."""
    red, green, blue = colour[1:3], colour[3:5], colour[5:7]
    return f"{alpha:02x}{blue}{green}{red}"


def _styles(colour: str) -> str:
    line, wall = kml_colour(colour), kml_colour(colour, 0x40)
    return (f'<Style id="track"><LineStyle><color>{line}</color><width>3</width></LineStyle>'
            f"<PolyStyle><color>{wall}</color></PolyStyle></Style>\n"
            f'<Style id="record"><IconStyle><color>{line}</color><scale>0.5</scale><Icon>'
            "<href>http://maps.google.com/mapfiles/kml/shapes/shaded_dot.png</href></Icon></IconStyle>"
            "<LabelStyle><scale>0</scale></LabelStyle></Style>\n"
            f'<Style id="latest"><IconStyle><color>{line}</color><scale>1.3</scale><Icon>'
            "<href>http://maps.google.com/mapfiles/kml/shapes/target.png</href></Icon></IconStyle>"
            "<LabelStyle><scale>1</scale></LabelStyle></Style>\n"
            '<Style id="marked"><IconStyle><color>ff808080</color><scale>0.6</scale><Icon>'
            "<href>http://maps.google.com/mapfiles/kml/shapes/forbidden.png</href></Icon></IconStyle>"
            "<LabelStyle><scale>0</scale></LabelStyle></Style>\n")


def write_kml(flight: Flight, out: TextIO, label: FlightLabel) -> None:
    found = points(flight)
    track = on_track(found)
    # Without an altitude the track lies on the ground, not at sea level.
    altitude = flight.schema.role("altitude") is not None
    mode = "absolute" if altitude else "clampToGround"
    # A track and points above the ground are joined to it: height is seen at a glance.
    extrude = "<extrude>1</extrude>" if altitude else ""
    colour, name = label.colour, xml_text(label.name)
    out.write('<?xml version="1.0" encoding="UTF-8"?>\n'
              '<kml xmlns="http://www.opengis.net/kml/2.2" xmlns:gx="http://www.google.com/kml/ext/2.2">\n'
              f"<Document><name>{name}</name>\n{_styles(colour)}"
              f"<Placemark><name>{name} track</name><styleUrl>#track</styleUrl>"
              f"<gx:Track>{extrude}<altitudeMode>{mode}</altitudeMode>\n")
    for point in track:
        out.write(f"<when>{iso_time(point.row.start)}</when>")
    out.write("\n")
    for point in track:
        out.write(f"<gx:coord>{_coordinates(point, ' ')}</gx:coord>")
    out.write("\n</gx:Track></Placemark>\n")
    for point in found:
        row = point.row
        latest = bool(track) and point is track[-1]
        title = f"{name} latest: {iso_time(row.start)}" if latest else iso_time(row.start)
        style = "marked" if row.mark is not None else "latest" if latest else "record"
        out.write(f"<Placemark><name>{title}</name><styleUrl>#{style}</styleUrl>"
                  f"<TimeStamp><when>{iso_time(row.start)}</when>"
                  f'</TimeStamp><ExtendedData><Data name="status"><value>{xml_text(row.status)}</value></Data>')
        for field, value in row.fields.items():
            out.write(f'<Data name="{xml_text(field)}"><value>{xml_text(value)}</value></Data>')
        if row.reason:
            out.write(f'<Data name="reason"><value>{xml_text(row.reason)}</value></Data>')
        if row.mark:
            out.write(f'<Data name="mark"><value>{xml_text(row.mark)}</value></Data>')
        out.write(f'<Data name="receivers"><value>{xml_text(row.receivers)}</value></Data></ExtendedData>'
                  f"<Point>{extrude}<altitudeMode>{mode}</altitudeMode>"
                  f"<coordinates>{_coordinates(point, ',')}</coordinates></Point></Placemark>\n")
    out.write("</Document>\n</kml>\n")

# SPDX-License-Identifier: MIT
"""A prediction written out: GeoJSON (RFC 7946) and KML 2.2, a line with
its times for each altitude of the fan, and JSON Lines, an object a point.

In GeoJSON a line that crosses 180° is cut there into a MultiLineString
(RFC 7946 3.1.9), the times cut with it; KML's timed tracks (gx:Track) go
round the globe as they are.
"""

from __future__ import annotations

import json
from typing import Any, Callable, TextIO

from ..export.xml_text import xml_text
from ..times import iso_time
from .prediction import Line, Prediction


def _cut(line: Line) -> list[list[tuple[float, float, float]]]:
    """The line's points in pieces that do not cross 180°, each piece ending
    (and the next beginning) on the meridian where and when it was crossed."""
    pieces: list[list[tuple[float, float, float]]] = [[]]
    previous = None
    for point in line.points:
        time, latitude, longitude = point
        if previous is not None and abs(longitude - previous[2]) > 180.0:
            east = longitude + (360.0 if longitude < previous[2] else -360.0)
            edge = 180.0 if east > previous[2] else -180.0
            share = (edge - previous[2]) / (east - previous[2])
            crossing = (previous[0] + share * (time - previous[0]), previous[1] + share * (latitude - previous[1]))
            pieces[-1].append((crossing[0], crossing[1], edge))
            pieces.append([(crossing[0], crossing[1], -edge)])
        pieces[-1].append(point)
        previous = point
    return [piece for piece in pieces if len(piece) >= 2]


def _properties(prediction: Prediction) -> dict[str, Any]:
    start = prediction.start
    return {"run": iso_time(prediction.run), "start_time": iso_time(start.time), "schema": start.schema}


def prediction_geojson(prediction: Prediction) -> dict[str, Any]:
    start = prediction.start
    features: list[dict[str, Any]] = [{
        "type": "Feature", "geometry": {"type": "Point", "coordinates": [
            round(start.longitude, 6), round(start.latitude, 6), start.altitude]},
        "properties": {**_properties(prediction), "start": True, "altitude": start.altitude}}]
    centre = prediction.centre()
    for line in prediction.lines:
        pieces = _cut(line)
        if not pieces:
            continue
        coordinates = [[[round(lon, 6), round(lat, 6), line.altitude] for _, lat, lon in piece] for piece in pieces]
        times = [[iso_time(round(time)) for time, _, _ in piece] for piece in pieces]
        geometry = ({"type": "LineString", "coordinates": coordinates[0]} if len(pieces) == 1
                    else {"type": "MultiLineString", "coordinates": coordinates})
        features.append({"type": "Feature", "geometry": geometry, "properties": {
            **_properties(prediction), "altitude": line.altitude, "centre": line is centre,
            "times": times[0] if len(pieces) == 1 else times, "end": line.end,
            "held_seconds": line.held_seconds}})
    return {"type": "FeatureCollection", "features": features}


def write_geojson(prediction: Prediction, out: TextIO) -> None:
    json.dump(prediction_geojson(prediction), out, ensure_ascii=False)
    out.write("\n")


def write_kml(prediction: Prediction, out: TextIO) -> None:
    start = prediction.start
    name = xml_text(f"{start.schema or 'float'} from {iso_time(start.time)}, run {iso_time(prediction.run)}")
    out.write('<?xml version="1.0" encoding="UTF-8"?>\n'
              '<kml xmlns="http://www.opengis.net/kml/2.2" xmlns:gx="http://www.google.com/kml/ext/2.2">\n'
              f"<Document><name>{name}</name>\n"
              f"<Placemark><name>start</name><TimeStamp><when>{iso_time(start.time)}</when></TimeStamp>"
              f"<Point><altitudeMode>absolute</altitudeMode><coordinates>{start.longitude:.6f},{start.latitude:.6f},"
              f"{start.altitude:g}</coordinates></Point></Placemark>\n")
    for line in prediction.lines:
        out.write(f"<Placemark><name>{line.altitude:.0f} m</name><ExtendedData>"
                  f'<Data name="end"><value>{line.end}</value></Data>'
                  f'<Data name="held_seconds"><value>{line.held_seconds:g}</value></Data></ExtendedData>'
                  "<gx:Track><altitudeMode>absolute</altitudeMode>\n")
        out.write("".join(f"<when>{iso_time(round(time))}</when>" for time, _, _ in line.points))
        out.write("\n")
        out.write("".join(f"<gx:coord>{lon:.6f} {lat:.6f} {line.altitude:g}</gx:coord>"
                          for _, lat, lon in line.points))
        out.write("\n</gx:Track></Placemark>\n")
    out.write("</Document>\n</kml>\n")


def write_jsonl(prediction: Prediction, out: TextIO) -> None:
    for line in prediction.lines:
        for time, latitude, longitude in line.points:
            out.write(json.dumps({"altitude": line.altitude, "time": iso_time(round(time)),
                                  "latitude": round(latitude, 6), "longitude": round(longitude, 6)}) + "\n")


#: Each format: how it is written, and its media type.
FORMATS: dict[str, tuple[Callable[[Prediction, TextIO], None], str]] = {
    "geojson": (write_geojson, "application/geo+json"),
    "kml": (write_kml, "application/vnd.google-earth.kml+xml"),
    "jsonl": (write_jsonl, "application/jsonl"),
}

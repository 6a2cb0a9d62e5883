# SPDX-License-Identifier: MIT
"""The exports of the fixture flight, from the page's server and from
``tolvek-ground export``: each parses (gpxpy, geojson, the standard
library's XML, CSV and JSON readers) and holds the flight's points; the
GeoJSON track is cut at the antimeridian; KML is styled; CSV is in the
units people read, the receivers named; JSON Lines is what ``records``
prints; each file is named by its flight and days."""

from __future__ import annotations

import csv
import datetime
import io
import json
import os
import shutil
import tempfile
import unittest
import xml.etree.ElementTree as ET

import geojson
import gpxpy

import flight_fixture as fixture
from served import Served, folder_database

KML = {"kml": "http://www.opengis.net/kml/2.2", "gx": "http://www.google.com/kml/ext/2.2"}


class ExportTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls) -> None:
        cls.folder = tempfile.mkdtemp(prefix="tolvek-export-")
        cls.database, cls.flight = folder_database(cls.folder)
        with Served(cls.database) as server:
            cls.served = {}
            cls.page_flight = server.get("/api/flight")[2]
            for output in ("gpx", "kml", "geojson", "csv", "jsonl"):
                status, headers, body = server.get(f"/export?format={output}")
                assert status == 200, body
                cls.served[output] = (headers, body)
            server.stop()

    @classmethod
    def tearDownClass(cls) -> None:
        shutil.rmtree(cls.folder)

    def expected_points(self) -> list[tuple[float, float, float | None, datetime.datetime]]:
        points = []
        for number in self.flight.positioned():
            fields = self.flight.expected[number][1]
            moment = datetime.datetime.fromtimestamp(self.flight.start(number), datetime.timezone.utc)
            altitude = float(fields["altitude_m"]) if "altitude_m" in fields else None
            points.append((fields["latitude_e4"] / 1e4, fields["longitude_e4"] / 1e4, altitude, moment))
        return points

    def test_each_file_is_named_by_its_flight_and_days(self) -> None:
        days = sorted({datetime.datetime.fromtimestamp(self.flight.start(n), datetime.timezone.utc).date().isoformat()
                       for n in (0, fixture.RECORDS - 1)})
        for output, (headers, _) in self.served.items():
            with self.subTest(output):
                self.assertEqual(headers["Content-Disposition"],
                                 f'attachment; filename="tracker_{"_".join(days)}.{output}"')

    def test_gpx_holds_a_track_point_per_position_with_altitude_time_and_fields(self) -> None:
        headers, body = self.served["gpx"]
        gpx = gpxpy.parse(body.decode("utf-8"))
        [track] = gpx.tracks
        [segment] = track.segments
        self.assertEqual([(p.latitude, p.longitude, p.elevation, p.time) for p in segment.points],
                         self.expected_points())
        fields = {e.get("name"): e.text for e in segment.points[0].extensions if e.get("name")}
        self.assertEqual(fields["voltage_mv"], str(fixture.values(0)["voltage_mv"]))
        statuses = [e.text for p in segment.points for e in p.extensions if e.tag.endswith("status")]
        self.assertEqual(statuses.count("partial"), 3)

    def test_kml_holds_a_styled_timed_track_at_absolute_altitude_and_marks_the_latest(self) -> None:
        root = ET.fromstring(self.served["kml"][1])
        track = root.find(".//gx:Track", KML)
        self.assertEqual(track.find("kml:altitudeMode", KML).text, "absolute")
        self.assertEqual(track.find("kml:extrude", KML).text, "1")
        # The track in the flight's colour (KML's aabbggrr), as the page draws it.
        colour = json.loads(self.page_flight)["flight"]["colour"]
        styles = {style.get("id"): style for style in root.findall(".//kml:Style", KML)}
        self.assertEqual(styles["track"].find("kml:LineStyle/kml:color", KML).text,
                         "ff" + colour[5:7] + colour[3:5] + colour[1:3])
        self.assertEqual(root.find(".//gx:Track/..", KML).find("kml:styleUrl", KML).text, "#track")
        marks = [placemark.find("kml:styleUrl", KML).text for placemark in root.findall(".//kml:Point/..", KML)]
        self.assertEqual(marks, ["#record"] * (len(marks) - 1) + ["#latest"])
        self.assertIn("latest", root.findall(".//kml:Point/..", KML)[-1].find("kml:name", KML).text)
        whens = [when.text for when in track.findall("kml:when", KML)]
        coords = [tuple(float(v) for v in c.text.split()) for c in track.findall("gx:coord", KML)]
        expected = self.expected_points()
        self.assertEqual(len(whens), len(expected))
        self.assertEqual([(lat, lon) for lon, lat, *_ in coords], [(lat, lon) for lat, lon, _, _ in expected])
        self.assertEqual(whens[0], expected[0][3].strftime("%Y-%m-%dT%H:%M:%SZ"))
        placemarks = root.findall(".//kml:Placemark/kml:Point/..", KML)
        self.assertEqual(len(placemarks), len(expected))

    def test_geojson_is_rfc_7946_and_cuts_the_track_at_the_antimeridian(self) -> None:
        headers, body = self.served["geojson"]
        self.assertTrue(headers["Content-Type"].startswith("application/geo+json"))
        collection = geojson.loads(body.decode("utf-8"))
        self.assertTrue(collection.is_valid, collection.errors())
        track, *points = collection["features"]
        self.assertEqual(track["geometry"]["type"], "MultiLineString")
        east, west = track["geometry"]["coordinates"]
        self.assertEqual((east[-1][0], west[0][0]), (180.0, -180.0))
        self.assertEqual(east[-1][1:], west[0][1:])
        self.assertTrue(all(-180 <= lon <= 180 for line in (east, west) for lon, *_ in line))
        self.assertEqual(len(east) + len(west) - 2, len(points))
        expected = self.expected_points()
        self.assertEqual([tuple(p["geometry"]["coordinates"][:2]) for p in points],
                         [(lon, lat) for lat, lon, _, _ in expected])
        self.assertEqual([p["geometry"]["coordinates"][2:] for p in points],
                         [[alt] if alt is not None else [] for _, _, alt, _ in expected])
        hostile = [p for p in points if fixture.HOSTILE_STORED in p["properties"]["receiver_names"]]
        self.assertEqual(len(hostile), 1)
        self.assertEqual(hostile[0]["properties"]["fields"], fixture.values(fixture.HOSTILE_RECORD))

    def test_csv_is_in_display_units_with_the_receivers_named(self) -> None:
        rows = list(csv.DictReader(io.StringIO(self.served["csv"][1].decode())))
        self.assertEqual(len(rows), fixture.RECORDS)
        by_start = {row["start"]: row for row in rows}
        start = lambda n: datetime.datetime.fromtimestamp(self.flight.start(n), datetime.timezone.utc).strftime(
            "%Y-%m-%dT%H:%M:%SZ")
        values = fixture.values(7)
        row = by_start[start(7)]
        self.assertEqual({key: row[key] for key in ("flight", "status", "Latitude (°)", "Longitude (°)", "Altitude (m)",
                                                    "Battery (V)", "GPS fix", "Phase", "receivers", "receiver_names")},
                         {"flight": "tracker", "status": "complete", "Latitude (°)": f"{values['latitude_e4'] / 1e4:.4f}",
                          "Longitude (°)": f"{values['longitude_e4'] / 1e4:.4f}", "Altitude (m)": str(values["altitude_m"]),
                          "Battery (V)": f"{values['voltage_mv'] / 1000:.3f}", "GPS fix": "true", "Phase": "float",
                          "receivers": "3", "receiver_names": "DL1ABC;K1XYZ;VK2QQ"})
        self.assertEqual(by_start[start(5)]["missing"], "1")
        self.assertEqual(by_start[start(15)]["reason"], "check failed")
        self.assertIn(fixture.HOSTILE_STORED, by_start[start(fixture.HOSTILE_RECORD)]["receiver_names"].split(";"))

    def test_json_lines_are_what_records_prints_and_the_command_writes_the_same(self) -> None:
        printed = fixture.program("records", "--db", self.database, "--output", "jsonl").stdout
        self.assertEqual(self.served["jsonl"][1], printed)
        self.assertEqual(len([json.loads(line) for line in printed.splitlines()]), fixture.RECORDS)
        for output in self.served:
            with self.subTest(output):
                path = os.path.join(self.folder, f"flight.{output}")
                done = fixture.program("export", "--db", self.database, "--format", output, "-o", path)
                self.assertEqual((done.returncode, done.stdout), (0, b""), done.stderr)
                self.assertIn(b"36 records of tracker", done.stderr)
                with open(path, "rb") as file:
                    self.assertEqual(file.read(), self.served[output][1])

    def test_export_chooses_span_and_status_and_refuses_bad_input(self) -> None:
        since = datetime.datetime.fromtimestamp(self.flight.start(30), datetime.timezone.utc).isoformat()
        done = fixture.program("export", "--db", self.database, "--format", "jsonl", "--since", since,
                               "--status", "complete")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual([json.loads(line)["status"] for line in done.stdout.splitlines()], ["complete"] * 6)
        missing = os.path.join(self.folder, "none.db")
        cases = [
            (("--db", missing, "--format", "gpx"), b"no such database"),
            (("--db", self.database, "--format", "gpx", "--schema", "nothing"), b"no records of a schema named"),
            (("--db", self.database, "--format", "svg"), b"invalid choice"),
            (("--db", self.database, "--format", "gpx", "--since", "yesterday"), b"neither an ISO 8601"),
            (("--db", self.database, "--format", "gpx", "-o", os.path.join(self.folder, "no", "such", "f.gpx")),
             b"cannot write"),
        ]
        for args, words in cases:
            with self.subTest(args=args):
                done = fixture.program("export", *args)
                self.assertEqual((done.returncode, done.stdout), (2, b""))
                self.assertIn(words, done.stderr)
                self.assertNotIn(b"Traceback", done.stderr)


if __name__ == "__main__":
    unittest.main()

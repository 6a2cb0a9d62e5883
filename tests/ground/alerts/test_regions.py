# SPDX-License-Identifier: MIT
"""Regions from GeoJSON: inside and outside, holes, the antimeridian either
way writers cut it, points on an edge, and regions refused; and the
crossings a flight makes."""

from __future__ import annotations

import json
import os
import tempfile
import unittest

from tolvek_ground.alerts import InRegion, RegionError, detect, read_region, region_of
from tolvek_ground.alerts.samples import Sample


def square(west, south, east, north):
    return [[west, south], [east, south], [east, north], [west, north], [west, south]]


# A square of 10° with a hole of 2° in its middle, wound the other way.
FRAME = {"type": "Polygon", "coordinates": [square(0, 0, 10, 10), list(reversed(square(4, 4, 6, 6)))]}
# One box over the antimeridian, 170°E to 170°W, cut at 180° as GeoJSON asks.
CUT = {"type": "Feature", "properties": {}, "geometry": {"type": "MultiPolygon", "coordinates": [
    [square(170, -10, 180, 10)], [square(-180, -10, -170, 10)]]}}
# The same box with its longitudes carried on past 180°.
CARRIED = {"type": "Polygon", "coordinates": [square(170, -10, 190, 10)]}


class RegionTest(unittest.TestCase):
    def test_inside_and_outside(self):
        cases = [
            (FRAME, (2, 2), True), (FRAME, (5, 5), False), (FRAME, (4, 5), True),   # on the hole's edge
            (FRAME, (0, 5), True), (FRAME, (10, 10), True), (FRAME, (11, 5), False), (FRAME, (5, -0.01), False),
            (FRAME, (7, 3), True),
        ]
        for box in (CUT, CARRIED):
            cases += [(box, (175, 0), True), (box, (-175, 0), True), (box, (180, 0), True), (box, (-180, 5), True),
                      (box, (169.9, 0), False), (box, (-169.9, 0), False), (box, (0, 0), False), (box, (175, 11), False)]
        for geometry, (lon, lat), inside in cases:
            with self.subTest(geometry=geometry["type"], lon=lon, lat=lat):
                self.assertEqual(region_of("r", geometry).contains(lat, lon), inside)

    def test_concave_ring_and_vertex_on_the_ray(self):
        # A "U": the ray from (5, 5) passes through vertices at y = 5 exactly.
        u = {"type": "Polygon", "coordinates": [[[0, 0], [10, 0], [10, 10], [7, 10], [7, 5], [3, 5], [3, 10],
                                                  [0, 10], [0, 0]]]}
        region = region_of("u", u)
        self.assertFalse(region.contains(7, 5))       # in the notch
        self.assertTrue(region.contains(2, 5))
        self.assertTrue(region.contains(5, 1))
        self.assertTrue(region.contains(5, 5))        # on the notch's floor: an edge
        self.assertTrue(region.contains(8, 8.5))

    def test_refused(self):
        cases = [
            ({"type": "Point", "coordinates": [0, 0]}, "not a Polygon"),
            ({"type": "Polygon", "coordinates": [[[0, 0], [1, 0], [0, 0]]]}, "at least 4 positions"),
            ({"type": "Polygon", "coordinates": [[[0, 0], [1, 0], [1, 1], [0, 1]]]}, "end where it begins"),
            ({"type": "Polygon", "coordinates": [[[0, 0], [1, 0], [1, 95], [0, 0]]]}, "no longitude"),
            ({"type": "Polygon", "coordinates": [[[0, 0], ["1", 0], [1, 1], [0, 0]]]}, "[longitude, latitude]"),
            ({"type": "Polygon", "coordinates": [square(170, 0, -170, 10)]}, "more than 180°"),
            ({"type": "FeatureCollection", "features": []}, "without features"),
            ({"type": "MultiPolygon", "coordinates": []}, "list of polygons"),
            ([1, 2], "not a GeoJSON object"),
        ]
        for value, reason in cases:
            with self.subTest(reason):
                with self.assertRaises(RegionError) as caught:
                    region_of("r", value)
                self.assertIn(reason, caught.exception.reason)

    def test_read_from_a_file(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "box.geojson")
            with open(path, "w") as file:
                json.dump({"type": "FeatureCollection", "features": [CUT, {"type": "Feature", "geometry": FRAME}]},
                          file)
            region = read_region("box", path)
            self.assertTrue(region.contains(0, 179) and region.contains(2, 2))
            with open(path, "w") as file:
                file.write("{not json")
            with self.assertRaises(RegionError):
                read_region("box", path)

    def test_crossings(self):
        region = region_of("box", CARRIED)
        # Flying east over the antimeridian: in at 172°E, out at 168°W; a record without a position between.
        path = [(160, 0), (172, 0), (179.9, 0), None, (-178, 0), (-168, 0), (-160, 0)]
        flight = [Sample(index * 5, 1e6 + index * 600, *(where[::-1] if where else (None, None)), 12000.0)
                  for index, where in enumerate(path)]
        found = detect("F", flight, InRegion(region), 2e6)
        self.assertEqual([event.id for event in found], ["entered:F:box:5", "left:F:box:25"])
        self.assertEqual([event.id for event in detect("F", flight, InRegion(region, entered=False), 2e6)],
                         ["left:F:box:25"])
        # Starting inside is where the flight began, not an entry.
        self.assertEqual([event.kind for event in detect("F", flight[1:], InRegion(region), 2e6)], ["left"])


if __name__ == "__main__":
    unittest.main()

# SPDX-License-Identifier: MIT
"""A region of the globe: west, south, east and north edges in degrees,
the east edge taken eastward from the west one (so a region may cross 180°)."""

from __future__ import annotations

import math
from typing import NamedTuple


class Region(NamedTuple):
    west: float     # -180 <= west < 180
    south: float
    east: float     # west < east <= west + 360: may pass 180
    north: float

    @property
    def whole_globe(self) -> bool:
        return self.east - self.west >= 360.0


GLOBE = Region(-180.0, -90.0, 180.0, 90.0)


def parse_region(text: str) -> Region:
    """``WEST,SOUTH,EAST,NORTH`` in degrees; ``ValueError`` saying what is wrong.
    An east edge west of the west edge goes round past 180° (170,30,-160,60)."""
    parts = text.split(",")
    if len(parts) != 4:
        raise ValueError("a region is WEST,SOUTH,EAST,NORTH in degrees")
    try:
        west, south, east, north = (float(part) for part in parts)
    except ValueError:
        raise ValueError("a region is WEST,SOUTH,EAST,NORTH in degrees") from None
    if not all(math.isfinite(value) for value in (west, south, east, north)):
        raise ValueError("a region's edges are numbers of degrees")
    if not -90.0 <= south < north <= 90.0:
        raise ValueError("a region's south edge lies below its north edge, both within -90 ... 90")
    if not -180.0 <= west <= 360.0 or not -180.0 <= east <= 360.0:
        raise ValueError("a region's west and east edges lie within -180 ... 360")
    width = east - west
    if width <= 0:
        width += 360.0
    if width <= 0 or width > 360.0:
        raise ValueError("a region's east edge lies east of its west edge, at most 360 degrees on")
    west = (west + 180.0) % 360.0 - 180.0
    return Region(west, south, west + width, north)

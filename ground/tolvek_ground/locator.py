# SPDX-License-Identifier: MIT
"""Maidenhead locators (``JO62``, ``FN42hk``, ``IO91wm45``): where a receiver is."""

from __future__ import annotations

import re
from typing import Optional

# Field (A-R), square (0-9), subsquare (A-X), extended square (0-9), and one
# more pair of letters: 4 to 10 characters. Two alone span 20 by 10 degrees,
# too wide to place a receiver with.
_LOCATOR = re.compile(r"[A-R]{2}[0-9]{2}(?:[A-X]{2}(?:[0-9]{2}(?:[A-X]{2})?)?)?\Z")
# Each pair's divisions of the one before it: longitude and latitude alike.
_DIVISIONS = (18, 10, 24, 10, 24)


def locator_centre(text: str) -> Optional[tuple[float, float]]:
    """The latitude and longitude (degrees) of a locator's centre; None for
    text that is no locator of 4 to 10 characters. Case does not matter."""
    locator = text.strip().upper()
    if not _LOCATOR.match(locator):
        return None
    longitude, latitude = -180.0, -90.0
    width, height = 360.0, 180.0
    for pair, divisions in enumerate(_DIVISIONS[:len(locator) // 2]):
        width, height = width / divisions, height / divisions
        first, second = locator[2 * pair], locator[2 * pair + 1]
        base = "0" if first.isdigit() else "A"
        longitude += (ord(first) - ord(base)) * width
        latitude += (ord(second) - ord(base)) * height
    return round(latitude + height / 2, 6), round(longitude + width / 2, 6)

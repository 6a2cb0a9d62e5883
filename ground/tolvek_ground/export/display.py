# SPDX-License-Identifier: MIT
"""How people see a flight's values, the same on the page and in the
exports: a field's label and unit, a value in that unit, the flight's
colour, and the name of a file of its records."""

from __future__ import annotations

import datetime
import hashlib
import re
from typing import Iterable, NamedTuple, Optional

from ..records.field import Field

#: What a field of each role is called.
ROLE_LABELS = {
    "latitude": "Latitude", "longitude": "Longitude", "altitude": "Altitude", "temperature": "Temperature",
    "battery": "Battery", "satellites": "Satellites", "speed": "Speed", "heading": "Heading",
    "climb": "Climb", "pressure": "Pressure",
}
# The end of a stored name that says its unit or scale (latitude_e4,
# voltage_mv, altitude_m, speed_kmh): no part of what the value is.
_UNIT_ENDING = re.compile(
    r"_(?:e\d+|mv|v|ma|a|mw|w|m|km|ft|c|f|k|kmh|kph|mph|ms|mps|kn|hpa|pa|mbar|deg|pct|s|db|dbm|hz|khz|mhz)\Z",
    re.IGNORECASE)
# Words that are written in capitals.
_ACRONYMS = {"gps", "gnss", "utc", "snr", "id", "uv", "rf", "pv", "crc"}

#: Each flight's colour, on the map and the plots alike: picked by its name,
#: so it stays when other flights come and go.
COLOURS = ("#1864ab", "#c2255c", "#2b8a3e", "#e8590c", "#5f3dc4", "#0b7285", "#862e9c", "#5c940d",
           "#a61e4d", "#364fc7")


class FlightLabel(NamedTuple):
    """What people know a flight by: its name and its colour."""

    name: str
    colour: str


def field_label(field: Field) -> str:
    """What a field is called where people read it: its role's name, else its
    stored name without the unit it ends in, words apart."""
    if field.role in ROLE_LABELS:
        return ROLE_LABELS[field.role]
    words = _UNIT_ENDING.sub("", field.name).replace("_", " ").split() or [field.name]
    words = [word.upper() if word.lower() in _ACRONYMS else word for word in words]
    first = words[0]
    words[0] = first if first.isupper() else first[:1].upper() + first[1:]
    return " ".join(words)


def field_heading(field: Field) -> str:
    """The label with the unit: "Battery (V)"."""
    label = field_label(field)
    return f"{label} ({field.unit})" if field.unit else label


def display_value(field: Field, value: object) -> str:
    """A value as people read it, in its field's unit (without it): a number
    divided by the scale to as many decimals as the scale has, an enum's
    value, a bool as true or false; a value of another kind than its field's
    (a hand-edited database) as its text."""
    if value is None:
        return ""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, int) and field.kind in ("range", "bits"):
        if field.scale == 1:
            return str(value)
        decimals = len(str(field.scale)) - 1
        return f"{value / field.scale:.{decimals}f}"
    return str(value)


def flight_colour(name: str) -> str:
    """A flight's own colour, by its name alone."""
    return COLOURS[hashlib.sha256(name.encode("utf-8", "surrogatepass")).digest()[0] % len(COLOURS)]


def flight_colours(names: Iterable[str]) -> dict[str, str]:
    """Each flight's colour among others: its own, or where a flight before
    it by name has that, the next one no flight has yet (while there are
    any), so that flights side by side are told apart."""
    taken: set[str] = set()
    found = {}
    for name in sorted(set(names)):
        colour = flight_colour(name)
        if colour in taken and len(taken) < len(COLOURS):
            start = COLOURS.index(colour)
            colour = next(COLOURS[(start + step) % len(COLOURS)] for step in range(len(COLOURS))
                          if COLOURS[(start + step) % len(COLOURS)] not in taken)
        taken.add(colour)
        found[name] = colour
    return found


_NOT_IN_NAMES = re.compile(r"[^A-Za-z0-9.-]+")


def _date(seconds: float) -> str:
    return datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc).strftime("%Y-%m-%d")


def export_file_name(flight: str, first: Optional[float], last: Optional[float], suffix: str) -> str:
    """``VK3ABC-11_2026-06-21_2026-06-22.gpx``: the flight's name and the days
    of its first and last record (one day when they share it), in
    characters any file system and any browser take."""
    name = _NOT_IN_NAMES.sub("_", flight).strip("._") or "flight"
    if first is not None and last is not None:
        days = [_date(first), _date(last)]
        name += "_" + ("_".join(days) if days[0] != days[1] else days[0])
    return f"{name}.{suffix}"

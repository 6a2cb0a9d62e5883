# SPDX-License-Identifier: MIT
"""A flight's records as CSV for people: a column per field headed by its
label and unit, values in that unit, and the receivers named."""

from __future__ import annotations

import csv
from typing import TextIO

from ..station.flight import Flight
from ..times import iso_time
from .display import FlightLabel, display_value, field_heading

_HEAD = ("start", "flight", "status")
_TAIL = ("missing", "reason", "ambiguous", "frames", "receivers", "receiver_names", "mark")


def display_columns(flight: Flight) -> list[str]:
    """The header; a field headed like a fixed column gets its stored name beside it."""
    fixed = set(_HEAD + _TAIL)
    headings = []
    for field in flight.schema.fields:
        heading = field_heading(field)
        if heading in fixed or heading in headings:
            heading = f"{heading} [{field.name}]"
        headings.append(heading)
    return list(_HEAD) + headings + list(_TAIL)


def write_display_csv(flight: Flight, out: TextIO, label: FlightLabel) -> None:
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(display_columns(flight))
    for row, receivers in zip(flight.rows, flight.receivers):
        writer.writerow(
            [iso_time(row.start), label.name, row.status]
            + [display_value(field, row.fields.get(field.name)) for field in flight.schema.fields]
            + [";".join(str(position) for position in row.missing), row.reason or "",
               "true" if row.ambiguous else "false",
               ";".join("" if frame is None else frame for frame in row.frames),
               str(row.receivers), ";".join(receivers), row.mark or ""])

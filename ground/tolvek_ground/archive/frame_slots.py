# SPDX-License-Identifier: MIT
"""The spots a WSPR schema's records can use: by its sequence character and
its slot, as the schedule places frames.

A record of a schema starts only in slots s with ``s % start_every ==
start_offset``, and its frame i lies in slot ``start + i * interval_slots``
with the sequence character of i; reassembly uses no other frame. So a spot
whose call sign begins with sequence character c, in slot s, is of use to
the schema only if some frame i has that character and ``s % cycle`` is the
place of frame i in the schedule's cycle. The archive is asked for those
spots only (``sql.slots_condition``), and a spot of one answer goes to the
flights it is of use to (``FrameSlots.keeps``).
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Mapping

from ..records import Schema
from ..records.schedule import Schedule

#: WSPR's sequence characters, by frame position modulo 3.
SEQUENCE = "01Q"
SLOT_SECONDS = 120


@dataclass(frozen=True)
class FrameSlots:
    """Per sequence character, the slots modulo ``cycle`` its frames lie in."""

    cycle: int
    places: Mapping[str, frozenset[int]]

    def keeps(self, callsign: str, time: int) -> bool:
        places = self.places.get(callsign[:1])
        return places is not None and (time // SLOT_SECONDS) % self.cycle in places


def frame_slots(schema: Schema) -> FrameSlots:
    """Where a WSPR schema's frames may lie."""
    if schema.format != "wspr":
        raise ValueError(f"the archive holds WSPR spots; schema {schema.name!r} is {schema.format}")
    schedule = Schedule.of(schema)
    cycle = schedule.cycle_slots
    places: dict[str, set[int]] = {}
    for position in range(schema.frames_per_record):
        character = SEQUENCE[position % len(SEQUENCE)]
        places.setdefault(character, set()).add((schema.start_offset + position * schema.interval_slots) % cycle)
    return FrameSlots(cycle, {character: frozenset(found) for character, found in places.items()})

# SPDX-License-Identifier: MIT
"""When a tracker sends a schema's records: the same rules, in the same
integer milliseconds, as the generated header's schedule (``tolvek/Schedule.h``).

Slot s lasts ``slot_ms`` from ``s * slot_ms`` after the epoch, and each
transmission starts ``tx_offset_ms`` into its slot, as the modes' programs
send: WSPR one second in, FT4 half a second, JT9 one second. A record may
start only in a slot s with ``s % start_every == start_offset``, and its frame
i goes in slot ``start + i * interval_slots``: the rules the ground station
places received frames by. Records follow each other in cycles of the fewest
whole start periods that hold all their frames, so that none overlap.

Time ends where the tracker's 32-bit seconds do (2106-02-07T06:28:16Z): the
last record starts where all its frames still lie in whole slots before then
(``last_start``), and none follows it.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import TYPE_CHECKING, Iterator, List, Optional

from .slots import TIME_END_MS, slots_before_time_end  # noqa: F401 - the schedule names the end of time too

if TYPE_CHECKING:
    from .schema import Schema

#: Milliseconds into its slot that a transmission of each format starts.
TX_OFFSET_MS = {"wspr": 1000, "ft4": 500, "jt9": 1000}


@dataclass(frozen=True)
class Start:
    """A record's start slot and, per frame, its slot and the millisecond
    (Unix time) its transmission starts."""

    slot: int
    frame_slots: List[int]
    send_ms: List[int]


@dataclass(frozen=True)
class Schedule:
    slot_ms: int
    tx_offset_ms: int
    start_every: int
    start_offset: int
    interval_slots: int
    frames: int

    @classmethod
    def of(cls, schema: "Schema") -> "Schedule":
        return cls(round(schema.slot_seconds * 1000), TX_OFFSET_MS[schema.format], schema.start_every,
                   schema.start_offset, schema.interval_slots, schema.frames_per_record)

    @property
    def span_slots(self) -> int:
        """Slots from a record's start to its last frame, that one included."""
        return (self.frames - 1) * self.interval_slots + 1

    @property
    def cycle_slots(self) -> int:
        """Slots from one record's start to the next."""
        return -(-self.span_slots // self.start_every) * self.start_every

    @property
    def last_slot(self) -> int:
        """The last slot wholly before the end of 32-bit time."""
        return slots_before_time_end(self.slot_ms) - 1

    @property
    def last_start(self) -> int:
        """The last slot a record starts in with all its frames at or before ``last_slot``."""
        fits = self.last_slot - (self.span_slots - 1)
        return fits - (fits - self.start_offset) % self.cycle_slots

    def slot_of(self, ms: int) -> int:
        """The slot a moment (Unix milliseconds) lies in."""
        return ms // self.slot_ms

    def start_ms(self, slot: int) -> int:
        return slot * self.slot_ms

    def send_ms(self, slot: int) -> int:
        """When a transmission in the slot starts."""
        return slot * self.slot_ms + self.tx_offset_ms

    def may_start(self, slot: int) -> bool:
        """Whether a record may start in the slot, as the ground station sees it."""
        return slot % self.start_every == self.start_offset

    def frame_in(self, slot: int) -> Optional[int]:
        """Which frame of the schedule's records goes in the slot, None if none."""
        place = (slot - self.start_offset) % self.cycle_slots
        frame, rest = divmod(place, self.interval_slots)
        return frame if rest == 0 and frame < self.frames else None

    def next_start(self, ms: int) -> Optional[int]:
        """The first slot a record starts in whose transmission begins at or
        after ``ms``; None once that would be past ``last_start``."""
        slot = self.slot_of(ms)
        if self.send_ms(slot) < ms:
            slot += 1
        slot += (-(slot - self.start_offset)) % self.cycle_slots
        return slot if slot <= self.last_start else None

    def start(self, slot: int) -> Start:
        slots = [slot + i * self.interval_slots for i in range(self.frames)]
        return Start(slot, slots, [self.send_ms(s) for s in slots])

    def starts(self, ms: int) -> Iterator[Start]:
        """The record starts from the first at or after ``ms`` on, to ``last_start``."""
        slot = self.next_start(ms)
        while slot is not None and slot <= self.last_start:
            yield self.start(slot)
            slot += self.cycle_slots

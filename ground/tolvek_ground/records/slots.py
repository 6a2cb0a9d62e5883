# SPDX-License-Identifier: MIT
"""Slots: the time a format's transmissions take, counted from the Unix epoch.

Slot s of a format lasting L seconds starts at s * L. FT4's 7.5 seconds make
every other start a half second, which a float holds exactly.
"""

from __future__ import annotations

import math

#: The first Unix millisecond the tracker's 32-bit seconds cannot hold.
TIME_END_MS = 2**32 * 1000


def slots_before_time_end(slot_ms: int) -> int:
    """How many whole slots lie between the epoch and the end of 32-bit time."""
    return TIME_END_MS // slot_ms


def slot_start(slot: int, slot_seconds: float) -> float:
    """Unix seconds of the slot's start: an int where it is whole."""
    start = slot * slot_seconds
    return int(start) if start == int(start) else start


def slot_of(time: float, slot_seconds: float) -> int:
    """The slot a reported slot-start time lies in.

    Sources write slot starts in whole seconds, so FT4's half-second starts
    arrive half a second early; half a second of slack puts them in their slot.
    """
    return math.floor((time + 0.5) / slot_seconds)

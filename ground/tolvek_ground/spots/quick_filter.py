# SPDX-License-Identifier: MIT
"""The quick filter: a test on a spot's call sign (WSPR) or message (FT4,
JT9) that lets through every frame of a schema format and few ordinary
spots, which readers apply before they build a spot.

A filter is a value: the format whose rule it is, which the decoding
library's scan applies by itself (spotscan_codes.h states the same rules),
and the rule as a Python predicate. The frame check proper comes after
(``assemble.candidates``).
"""
from __future__ import annotations

from dataclasses import dataclass
from typing import Callable, Optional

#: What a quick filter sees: the call sign (WSPR) or the message.
Keep = Callable[[str], bool]


@dataclass(frozen=True)
class QuickFilter:
    #: The schema format whose rule this is; None for a rule of the caller's
    #: own, which only Python applies.
    format: Optional[str]
    keeps: Keep


def _wspr(callsign: str) -> bool:
    # The frame's call sign: sequence character 0, 1 or Q, two digits, three letters.
    return len(callsign) == 6 and callsign[0] in "01Q" and callsign[1:3].isdigit()


def _ft4(message: str) -> bool:
    return len(message) == 13 and message.startswith("CQ 4N")


def _jt9(message: str) -> bool:
    # Radio software trims a JT9 frame's trailing blanks; the frame check puts them back.
    return 0 < len(message) <= 13


QUICK_FILTERS = {name: QuickFilter(name, keeps) for name, keeps in (("wspr", _wspr), ("ft4", _ft4), ("jt9", _jt9))}


def quick_filter(format_name: str) -> QuickFilter:
    """The quick filter of a schema format."""
    try:
        return QUICK_FILTERS[format_name]
    except KeyError:
        raise ValueError(f"format {format_name!r} has no frames to look for") from None

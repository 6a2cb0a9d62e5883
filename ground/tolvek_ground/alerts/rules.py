# SPDX-License-Identifier: MIT
"""The rules an alert follows: what to look for in a flight's records.

The landing rule: a flight has landed when, after a descent, its altitude
stays low and steady. That is ``samples`` sound records in a row at or
below ``ceiling_m``, their altitudes within ``steady_m`` of each other,
and the flight at least ``descent_m`` higher at some record before them
(since its start or its last landing). The descent keeps a tracker tested
on the ground before launch from counting as landed; the ceiling keeps a
balloon floating steady at height from counting. The event is the record
that completes the steady run, where the tracker lies. Once landed, a
flight lands again only after climbing above the ceiling.

Descending below an altitude: a sound record below ``altitude_m`` after
one at or above ``altitude_m + rearm_m``; the margin keeps a balloon
floating at the line from alerting at each record.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Union

from .regions import Region


@dataclass(frozen=True)
class FirstHeard:
    pass


@dataclass(frozen=True)
class HeardAgain:
    hours: float            # after a silence of at least this long


@dataclass(frozen=True)
class Silent:
    hours: float            # nothing heard for this long


@dataclass(frozen=True)
class Below:
    altitude_m: float
    rearm_m: float = 100.0


@dataclass(frozen=True)
class Landed:
    ceiling_m: float = 3000.0
    descent_m: float = 1000.0
    steady_m: float = 150.0
    samples: int = 3


@dataclass(frozen=True)
class InRegion:
    region: Region
    entered: bool = True     # alert on entering it
    left: bool = True        # alert on leaving it


Rule = Union[FirstHeard, HeardAgain, Silent, Below, Landed, InRegion]

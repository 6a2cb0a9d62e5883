# SPDX-License-Identifier: MIT
"""Events in a flight's samples (see ``samples``) under one rule, as plain
functions of the samples and the time now: the same samples always give
the same events, so a restart finds again what it had found and the
memory of deliveries keeps each from being sent twice."""

from __future__ import annotations

from typing import Any, Optional, Sequence

from . import events as kinds
from .events import Event
from .rules import Below, FirstHeard, HeardAgain, InRegion, Landed, Rule, Silent
from .samples import Sample

HOUR = 3600.0


def _where(sample: Sample) -> dict[str, Any]:
    return {"latitude": sample.latitude, "longitude": sample.longitude, "altitude": sample.altitude}


def _hours(hours: float) -> str:
    return f"{hours:g}h"


def first_heard(flight: str, samples: Sequence[Sample]) -> list[Event]:
    if not samples:
        return []
    first = samples[0]
    return [Event(kinds.FIRST_HEARD, flight, first.start, first.slot, None, _where(first))]


def heard_again(flight: str, samples: Sequence[Sample], rule: HeardAgain) -> list[Event]:
    found = []
    for before, after in zip(samples, samples[1:]):
        gap = after.start - before.start
        if gap >= rule.hours * HOUR:
            found.append(Event(kinds.HEARD_AGAIN, flight, after.start, after.slot, _hours(rule.hours),
                               {"silent_hours": round(gap / HOUR, 3), **_where(after)}))
    return found


def silent(flight: str, samples: Sequence[Sample], rule: Silent, now: float) -> list[Event]:
    """Each silence of the rule's hours: after any record the next one came
    that much later, or has not come by ``now``. Its time is when the
    silence reached the hours, not when it was noticed."""
    limit = rule.hours * HOUR
    found = []
    for index, before in enumerate(samples):
        following = samples[index + 1].start if index + 1 < len(samples) else now
        if following - before.start >= limit:
            found.append(Event(kinds.SILENT, flight, before.start + limit, before.slot, _hours(rule.hours),
                               {"last_heard": before.start}))
    return found


def _with_altitude(samples: Sequence[Sample]) -> list[Sample]:
    return [sample for sample in samples if sample.altitude is not None]


def below(flight: str, samples: Sequence[Sample], rule: Below) -> list[Event]:
    found = []
    armed = False
    for sample in _with_altitude(samples):
        altitude: float = sample.altitude  # type: ignore[assignment]
        if altitude >= rule.altitude_m + rule.rearm_m:
            armed = True
        elif armed and altitude < rule.altitude_m:
            armed = False
            found.append(Event(kinds.BELOW, flight, sample.start, sample.slot, f"{rule.altitude_m:g}m", _where(sample)))
    return found


def landed(flight: str, samples: Sequence[Sample], rule: Landed) -> list[Event]:
    found = []
    peak: Optional[float] = None            # the highest since the start or the last landing
    run: list[float] = []                   # the altitudes of the low, steady records lately
    down = False
    for sample in _with_altitude(samples):
        altitude: float = sample.altitude  # type: ignore[assignment]
        if down:
            if altitude > rule.ceiling_m:
                down, peak, run = False, altitude, []
            continue
        peak = altitude if peak is None else max(peak, altitude)
        if altitude > rule.ceiling_m:
            run = []
            continue
        run.append(altitude)
        while max(run) - min(run) > rule.steady_m:
            run.pop(0)
        if len(run) >= rule.samples and peak - max(run) >= rule.descent_m:
            found.append(Event(kinds.LANDED, flight, sample.start, sample.slot, None,
                               {**_where(sample), "highest": peak}))
            down, run = True, []
    return found


def in_region(flight: str, samples: Sequence[Sample], rule: InRegion) -> list[Event]:
    """Each crossing of the region's border between one sound position and
    the next; the first position only says where the flight started."""
    found = []
    inside: Optional[bool] = None
    for sample in samples:
        if sample.latitude is None or sample.longitude is None:
            continue
        now_inside = rule.region.contains(sample.latitude, sample.longitude)
        if inside is not None and now_inside != inside and (rule.entered if now_inside else rule.left):
            kind = kinds.ENTERED if now_inside else kinds.LEFT
            found.append(Event(kind, flight, sample.start, sample.slot, rule.region.name, _where(sample)))
        inside = now_inside
    return found


def detect(flight: str, samples: Sequence[Sample], rule: Rule, now: float,
           since: Optional[float] = None) -> list[Event]:
    """The rule's events in the samples (by slot), by time; those before
    ``since`` left out (history from before the alerts were kept), and
    none after ``now``."""
    if isinstance(rule, FirstHeard):
        found = first_heard(flight, samples)
    elif isinstance(rule, HeardAgain):
        found = heard_again(flight, samples, rule)
    elif isinstance(rule, Silent):
        found = silent(flight, samples, rule, now)
    elif isinstance(rule, Below):
        found = below(flight, samples, rule)
    elif isinstance(rule, Landed):
        found = landed(flight, samples, rule)
    elif isinstance(rule, InRegion):
        found = in_region(flight, samples, rule)
    else:
        raise TypeError(f"no such rule: {rule!r}")
    return sorted((event for event in found if (since is None or event.time >= since) and event.time <= now),
                  key=lambda event: event.time)

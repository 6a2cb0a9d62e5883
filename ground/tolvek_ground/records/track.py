# SPDX-License-Identifier: MIT
"""Tracks that cannot jump: which records of one flight lie off its track.

Two trackers of one schema without a flight key are one flight to the
station, and a record made of the wrong frames may say anything; both show
as positions no balloon could reach from the flight's others in the time
between. The flight's track is the chain of its records, in time order, in
which no step needs a ground speed over the limit, holding the most
receivers and frames (each record counts its receivers and the frames that
arrived; one marked ambiguous counts nothing, so it never decides which
track is the flight's); among chains as strong, the one whose steps are
shortest, then whose frequency moves least. A record off that chain whose
position the track's records just before and after it cannot reach within
the limit is marked ``implausible jump``; the rest stand. A record whose
latitude arrived without its longitude is marked where the latitudes
alone differ by more than the limit allows.

Being the strongest chain over the whole flight, a run of wrong records
never takes the track from the flight, however long, unless it outweighs
the flight's own; and a step is judged by its distance over the time
between its records, so a fast first record after hours of silence is as
plausible as the speed it needs.
"""

from __future__ import annotations

import bisect
import math
from dataclasses import dataclass
from typing import Optional, Sequence

#: Faster than any balloon flies, jet streams with it.
DEFAULT_MAX_SPEED_KMH = 400.0
IMPLAUSIBLE_JUMP = "implausible jump"

_EARTH_RADIUS_KM = 6371.0
# Half the Earth's circumference: no two places lie further apart.
_FARTHEST_KM = math.pi * _EARTH_RADIUS_KM
KM_PER_DEGREE = _FARTHEST_KM / 180.0


@dataclass(frozen=True)
class TrackRecord:
    """What the rule reads of a record: when and where it says the tracker
    was (None where its position did not arrive), and how well it was heard."""

    start: float                       # Unix seconds
    latitude: Optional[float]          # degrees
    longitude: Optional[float]         # degrees; None with a latitude: that alone arrived
    receivers: int = 0
    frames: int = 0                    # frames that arrived
    frequency_hz: Optional[float] = None   # its first frame's receptions' mean, where known
    ambiguous: bool = False


def distance_km(a: TrackRecord, b: TrackRecord) -> float:
    """The great-circle distance between two records' positions."""
    lat1, lat2 = math.radians(a.latitude), math.radians(b.latitude)  # type: ignore[arg-type]
    dlat = lat2 - lat1
    dlon = math.radians(b.longitude - a.longitude)  # type: ignore[operator]
    h = math.sin(dlat / 2) ** 2 + math.cos(lat1) * math.cos(lat2) * math.sin(dlon / 2) ** 2
    return 2 * _EARTH_RADIUS_KM * math.asin(min(1.0, math.sqrt(h)))


def _weight(record: TrackRecord) -> int:
    return 0 if record.ambiguous else max(0, record.receivers) + max(0, record.frames)


def _frequency_change(a: TrackRecord, b: TrackRecord) -> float:
    if a.frequency_hz is None or b.frequency_hz is None:
        return 0.0
    return abs(b.frequency_hz - a.frequency_hz)


def _elapsed(seconds: float) -> str:
    minutes = round(abs(seconds) / 60)
    if minutes == 0:
        return "in the same slot"
    shown = f"{minutes} min" if minutes < 120 else f"{minutes / 60:.1f} h"
    return f"{shown} {'before' if seconds > 0 else 'after'} it"


def implausible_jumps(records: Sequence[TrackRecord], max_speed_kmh: float = DEFAULT_MAX_SPEED_KMH,
                      slack_km: float = 1.0) -> dict[int, str]:
    """The records (by index) off the flight's track, each with its reason.
    ``records`` are one flight's, in time order; ``slack_km`` is how far
    two positions of one place may lie apart (the schema's resolution)."""
    if not max_speed_kmh > 0:
        raise ValueError(f"the speed limit must be above 0 km/h, not {max_speed_kmh!r}")
    nodes = [index for index, record in enumerate(records)
             if record.latitude is not None and record.longitude is not None]
    nodes.sort(key=lambda index: (records[index].start, index))
    if not nodes:
        return {}
    reach_per_second = max_speed_kmh / 3600.0
    # Older than this, a record reaches any place on Earth.
    horizon = (_FARTHEST_KM + slack_km) / reach_per_second
    starts = [records[index].start for index in nodes]
    # Each node's latitude, longitude (radians) and the latitude's cosine, for the haversine.
    lats = [math.radians(records[index].latitude) for index in nodes]  # type: ignore[arg-type]
    lons = [math.radians(records[index].longitude) for index in nodes]  # type: ignore[arg-type]
    cosines = [math.cos(lat) for lat in lats]
    sin, asin, sqrt = math.sin, math.asin, math.sqrt

    def km(a: int, b: int) -> float:
        h = sin((lats[b] - lats[a]) / 2) ** 2 + cosines[a] * cosines[b] * sin((lons[b] - lons[a]) / 2) ** 2
        return 2 * _EARTH_RADIUS_KM * asin(min(1.0, sqrt(h)))

    def reaches(a: int, b: int) -> bool:
        return km(a, b) <= reach_per_second * abs(starts[b] - starts[a]) + slack_km

    def hertz(a: int, b: int) -> float:
        return _frequency_change(records[nodes[a]], records[nodes[b]])

    # keys[n]: the best chain ending at nodes[n], as (weight, -km, -Hz):
    # strongest, then shortest, then steadiest in frequency.
    keys: list[tuple[float, float, float]] = []
    before: list[Optional[int]] = []
    best_so_far: list[int] = []          # per node: the best-keyed node up to it
    oldest = 0                           # the first node within the horizon of the current one
    for n, index in enumerate(nodes):
        weight = _weight(records[index])
        key, previous = (float(weight), 0.0, 0.0), None
        while starts[oldest] < starts[n] - horizon:
            oldest += 1
        if oldest > 0:
            # Every record beyond the horizon reaches this one: the best of them.
            far = best_so_far[oldest - 1]
            candidate = (keys[far][0] + weight, keys[far][1] - km(far, n), keys[far][2] - hertz(far, n))
            if candidate > key:
                key, previous = candidate, far
        for m in range(n - 1, oldest - 1, -1):
            if keys[best_so_far[m]][0] + weight < key[0]:
                break                    # no older chain can be stronger
            if keys[m][0] + weight < key[0]:
                continue
            step = km(m, n)
            if step > reach_per_second * (starts[n] - starts[m]) + slack_km:
                continue
            candidate = (keys[m][0] + weight, keys[m][1] - step, keys[m][2] - hertz(m, n))
            if candidate > key:
                key, previous = candidate, m
        keys.append(key)
        before.append(previous)
        best_so_far.append(n if n == 0 or key > keys[best_so_far[n - 1]] else best_so_far[n - 1])

    on_track = [False] * len(nodes)
    n: Optional[int] = best_so_far[-1]
    while n is not None:
        on_track[n] = True
        n = before[n]

    track = [n for n in range(len(nodes)) if on_track[n]]
    marked: dict[int, str] = {}
    behind = -1                          # position in ``track`` of the last track node before n
    for n, index in enumerate(nodes):
        while behind + 1 < len(track) and track[behind + 1] < n:
            behind += 1
        if on_track[n]:
            continue
        neighbours = [track[behind]] if behind >= 0 else []
        if behind + 1 < len(track):
            neighbours.append(track[behind + 1])
        for neighbour in neighbours:
            if not reaches(neighbour, n):
                marked[index] = (f"{IMPLAUSIBLE_JUMP}: {km(neighbour, n):.0f} km from the track's record "
                                 f"{_elapsed(starts[n] - starts[neighbour])}, faster than {max_speed_kmh:g} km/h")
                break

    # A record whose latitude arrived without its longitude lies at least
    # as far from the track as the latitudes differ.
    track_starts = [starts[n] for n in track]
    for index, record in enumerate(records):
        if record.latitude is None or record.longitude is not None:
            continue
        after = bisect.bisect_left(track_starts, record.start)
        for place in ([after - 1] if after > 0 else []) + ([after] if after < len(track) else []):
            neighbour = track[place]
            least = abs(math.degrees(lats[neighbour]) - record.latitude) * KM_PER_DEGREE
            if least > reach_per_second * abs(record.start - starts[neighbour]) + slack_km:
                marked[index] = (f"{IMPLAUSIBLE_JUMP}: {least:.0f} km or more (its latitude's alone) from the "
                                 f"track's record {_elapsed(record.start - starts[neighbour])}, faster than "
                                 f"{max_speed_kmh:g} km/h")
                break
    return marked

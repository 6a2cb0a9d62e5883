# SPDX-License-Identifier: MIT
"""The float's path through the winds: each altitude of the fan carried by
the wind at that altitude, integrated with the classical Runge-Kutta method
(RK4) on the sphere.

A place is a unit vector; it moves at the wind's velocity (the wind turned
into a vector tangent to the sphere) over the radius of the Earth plus the
altitude, and is brought back onto the sphere after each step. So neither
the poles nor 180° are special: no latitude or longitude is integrated.

The step is five minutes. At 70 m/s (a jet stream) that is 21 km, less than
a cell of a 0.25° grid (28 km north to south), so a step crosses at most one
cell edge, where the interpolated wind bends; and the steps are laid so that
every forecast step's time is a step's end, where the wind's change in time
bends. RK4's error falls as the step's fourth power: on the benchmark's
meandering jet (``bench/predict_speed.py``) the lines' ends after 84 hours
lie about 1 m from those of a 30 s step, and 2 to 5 m from those of a
15-minute one, far below what the model's own winds leave.
"""

from __future__ import annotations

import math
from typing import Sequence

import numpy as np

from ..times import iso_time
from .errors import PredictionError
from .prediction import Line, Prediction, Start
from .winds import EARTH_RADIUS, WindSampler, Winds, geopotential_height

STEP_SECONDS = 300.0
#: A line's points: the start, then every ten minutes on the run's clock, then its end.
POINT_SECONDS = 600.0
DEFAULT_HOURS = 84.0
DEFAULT_SPREAD = 1000.0
DEFAULT_ALTITUDES = 21


def fan(altitude: float, spread: float, count: int) -> list[float]:
    """``count`` altitudes evenly from ``altitude - spread`` to
    ``altitude + spread`` (the altitude itself in the middle where ``count`` is odd)."""
    if count == 1 or spread == 0:
        return [altitude]
    return [altitude - spread + 2.0 * spread * i / (count - 1) for i in range(count)]


def _vectors(latitude: np.ndarray, longitude: np.ndarray) -> np.ndarray:
    lat, lon = np.radians(latitude), np.radians(longitude)
    return np.stack([np.cos(lat) * np.cos(lon), np.cos(lat) * np.sin(lon), np.sin(lat)], axis=1)


def _places(vectors: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    latitude = np.degrees(np.arcsin(np.minimum(np.maximum(vectors[:, 2], -1.0), 1.0)))
    longitude = np.degrees(np.arctan2(vectors[:, 1], vectors[:, 0]))
    return latitude, longitude


def _unit(vectors: np.ndarray) -> np.ndarray:
    return vectors / np.linalg.norm(vectors, axis=1)[:, None]


def _check_start(sampler: WindSampler, start: Start, altitudes: Sequence[float]) -> None:
    winds = sampler.winds
    first, last = float(winds.times[0]), float(winds.times[-1])
    if start.time >= last:
        raise PredictionError(
            f"the files' run of {iso_time(winds.run)} ends at {iso_time(last)}, before the start at "
            f"{iso_time(start.time)}: take a later run")
    if start.time < first:
        raise PredictionError(
            f"the files begin at {iso_time(first)}, after the start at {iso_time(start.time)}: take a run "
            "from before the start, or its earlier steps")
    latitude, longitude = np.array([start.latitude]), np.array([start.longitude])
    if not sampler.inside(latitude, longitude)[0]:
        raise PredictionError(f"the start at {start.latitude:g}°, {start.longitude:g}° lies outside the files' "
                              f"region ({winds.region_text()})")
    heights = sampler.level_heights(start.time, latitude, longitude)[0]
    bottom, top = float(heights[0]), float(heights[-1])
    wanted = geopotential_height(np.array(altitudes))
    if wanted.max() > top:
        raise PredictionError(
            f"an altitude of {max(altitudes):.0f} m lies above the files' top level ({winds.levels[-1]:g} hPa, "
            f"{top:.0f} geopotential metres there and then): fetch higher levels or narrow the spread")
    if wanted.min() < bottom:
        raise PredictionError(
            f"an altitude of {min(altitudes):.0f} m lies below the files' lowest level ({winds.levels[0]:g} hPa, "
            f"{bottom:.0f} geopotential metres there and then): fetch lower levels or narrow the spread")


def predict(winds: Winds, start: Start, altitudes: Sequence[float], hours: float = DEFAULT_HOURS,
            step_seconds: float = STEP_SECONDS) -> Prediction:
    """The paths from ``start`` at each of ``altitudes`` (metres) for
    ``hours``, or up to the files' last step if that comes first; a line
    ends early where it leaves the files' region. ``PredictionError`` for a
    start the files cannot carry."""
    sampler = WindSampler(winds)
    altitudes = sorted(float(a) for a in altitudes)
    _check_start(sampler, start, altitudes)
    until = start.time + hours * 3600.0
    end = min(until, float(winds.times[-1]))
    members = len(altitudes)
    altitude = np.array(altitudes)
    height = geopotential_height(altitude)
    radius = EARTH_RADIUS + altitude

    def rate(time: float, place: np.ndarray):
        latitude, longitude = _places(place)
        wind, inside, held = sampler.sample(time, latitude, longitude, height)
        along = wind - (wind * place).sum(axis=1)[:, None] * place
        return along / radius[:, None], inside, held

    place = _vectors(np.full(members, start.latitude), np.full(members, start.longitude))
    alive = np.ones(members, dtype=bool)
    held_seconds = np.zeros(members)
    points: list[list[tuple[float, float, float]]] = [[(start.time, start.latitude, start.longitude)]
                                                      for _ in range(members)]
    ends = ["time"] * members
    time = start.time
    while time < end - 1e-6:
        # The next step's end on the run's clock, so forecast steps fall on steps' ends.
        later = min(winds.run + (math.floor((time - winds.run) / step_seconds + 1e-9) + 1) * step_seconds, end)
        h = later - time
        k1, in1, held = rate(time, place)
        k2, in2, _ = rate(time + h / 2, _unit(place + h / 2 * k1))
        k3, in3, _ = rate(time + h / 2, _unit(place + h / 2 * k2))
        k4, in4, _ = rate(later, _unit(place + h * k3))
        leaving = alive & ~(in1 & in2 & in3 & in4)
        for member in np.flatnonzero(leaving):
            ends[member] = "region"
            if points[member][-1][0] != time:
                latitude, longitude = _places(place[member:member + 1])
                points[member].append((time, float(latitude[0]), float(longitude[0])))
        alive &= ~leaving
        held_seconds += np.where(alive & held, h, 0.0)
        moved = _unit(place + h / 6.0 * (k1 + 2.0 * k2 + 2.0 * k3 + k4))
        place = np.where(alive[:, None], moved, place)
        time = later
        if not alive.any():
            break
        if time >= end - 1e-6 or abs(math.remainder(time - winds.run, POINT_SECONDS)) < 1e-6:
            latitude, longitude = _places(place)
            for member in np.flatnonzero(alive):
                points[member].append((time, float(latitude[member]), float(longitude[member])))
    lines = tuple(Line(altitudes[m], tuple(points[m]), ends[m], float(held_seconds[m])) for m in range(members))
    return Prediction(start, winds.run, until, step_seconds, lines)

# SPDX-License-Identifier: MIT
"""The winds of one forecast run on a latitude/longitude grid, and the
wind at any time, place and altitude within them.

The wind at a point is interpolated linearly in time between the two
forecast steps around it; at each of the four grid columns around the place
and each of those two steps, linearly in height between the two pressure
levels whose geopotential heights there bracket the altitude (the model's
own heights, not a standard atmosphere); and bilinearly across the four
columns. The columns' winds are turned into vectors in space before they
are weighed, so that near a pole, where the columns' east and north point
different ways, they still add up; a grid that goes round the globe wraps
at its seam, wherever that lies (0° or 180°).
"""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np

#: The sphere the prediction moves on, and on which heights are converted: the Earth's mean radius.
EARTH_RADIUS = 6_371_008.8
_EDGE = 1e-9            # grid cells of slack at the region's edges


def _clip(values: np.ndarray, low: "float | np.ndarray", high: "float | np.ndarray") -> np.ndarray:
    # Two ufuncs: np.clip's own checks cost more than the work on a fan's few points.
    return np.minimum(np.maximum(values, low), high)


def geopotential_height(altitude: "np.ndarray | float") -> "np.ndarray | float":
    """Geopotential metres (as GFS gives its levels' heights) of an altitude
    in metres: 23 m less at 12 km."""
    return EARTH_RADIUS * altitude / (EARTH_RADIUS + altitude)


@dataclass(frozen=True)
class Winds:
    """One run's winds. Arrays are laid out (step, latitude, longitude,
    level), so that a column's levels lie side by side."""
    run: float                 # Unix seconds of the run's start
    times: np.ndarray          # (T,) Unix seconds of its steps, ascending
    levels: np.ndarray         # (K,) hPa, from the lowest level up
    latitudes: np.ndarray      # (J,) degrees, ascending, evenly spaced
    longitudes: np.ndarray     # (I,) degrees eastward from the grid's west edge, evenly spaced, in [0, 720)
    wraps: bool                # the longitudes go round the globe
    u: np.ndarray              # (T, J, I, K) m/s eastward
    v: np.ndarray              # (T, J, I, K) m/s northward
    height: np.ndarray         # (T, J, I, K) geopotential metres of each level

    def region_text(self) -> str:
        south, north = self.latitudes[0], self.latitudes[-1]
        if self.wraps:
            across = "all longitudes"
        else:
            west = (self.longitudes[0] + 180.0) % 360.0 - 180.0
            across = f"longitudes {west:g}° to {west + self.longitudes[-1] - self.longitudes[0]:g}°"
        return f"latitudes {south:g}° to {north:g}°, {across}"


class WindSampler:
    """Winds at many points at once (the members of a fan), all at one time."""

    def __init__(self, winds: Winds) -> None:
        self.winds = winds
        lats, lons = np.radians(winds.latitudes), np.radians(winds.longitudes)
        self._sin_lat, self._cos_lat = np.sin(lats), np.cos(lats)
        self._sin_lon, self._cos_lon = np.sin(lons), np.cos(lons)
        self._lat0 = float(winds.latitudes[0])
        self._dlat = float(winds.latitudes[1] - winds.latitudes[0])
        self._lon0 = float(winds.longitudes[0])
        self._dlon = float(winds.longitudes[1] - winds.longitudes[0])
        self._rows, self._columns = len(winds.latitudes), len(winds.longitudes)

    def inside(self, latitude: np.ndarray, longitude: np.ndarray) -> np.ndarray:
        """Whether each place lies within the grid's region."""
        y = (latitude - self._lat0) / self._dlat
        inside = (y >= -_EDGE) & (y <= self._rows - 1 + _EDGE)
        if not self.winds.wraps:
            x = np.mod(longitude - self._lon0, 360.0) / self._dlon
            inside &= x <= self._columns - 1 + _EDGE
        return inside

    def _corners(self, time: float, latitude: np.ndarray, longitude: np.ndarray):
        """The eight columns around each place (four corners at each of two
        steps) and their weights: arrays of shape (M, 8)."""
        winds = self.winds
        step = int(np.searchsorted(winds.times, time, side="right")) - 1
        step = min(max(step, 0), len(winds.times) - 2)
        later = (time - winds.times[step]) / (winds.times[step + 1] - winds.times[step])
        y = (latitude - self._lat0) / self._dlat
        row = _clip(np.floor(y).astype(np.intp), 0, self._rows - 2)
        fy = _clip(y - row, 0.0, 1.0)
        x = np.mod(longitude - self._lon0, 360.0) / self._dlon
        if winds.wraps:
            column = np.floor(x).astype(np.intp)
            fx = x - column
            column %= self._columns
            east = (column + 1) % self._columns
        else:
            column = _clip(np.floor(x).astype(np.intp), 0, self._columns - 2)
            fx = _clip(x - column, 0.0, 1.0)
            east = column + 1
        rows = np.concatenate([row, row, row + 1, row + 1] * 2).reshape(8, -1).T
        columns = np.concatenate([column, east, column, east] * 2).reshape(8, -1).T
        across = np.stack([(1 - fy) * (1 - fx), (1 - fy) * fx, fy * (1 - fx), fy * fx], axis=1)
        weights = np.concatenate([across * (1.0 - later), across * later], axis=1)
        steps = np.empty_like(rows)
        steps[:, :4], steps[:, 4:] = step, step + 1
        return steps, rows, columns, weights

    def level_heights(self, time: float, latitude: np.ndarray, longitude: np.ndarray) -> np.ndarray:
        """The geopotential height of every level at each place: (M, K)."""
        steps, rows, columns, weights = self._corners(time, latitude, longitude)
        return np.einsum("mc,mck->mk", weights, self.winds.height[steps, rows, columns])

    def sample(self, time: float, latitude: np.ndarray, longitude: np.ndarray, height: np.ndarray):
        """The wind at each place (degrees) and geopotential height: vectors
        in space (M, 3) in m/s, whether each place lies within the region,
        and whether its height lies outside some column's levels (its wind
        is then the nearest level's)."""
        winds = self.winds
        steps, rows, columns, weights = self._corners(time, latitude, longitude)
        heights = winds.height[steps, rows, columns]                      # (M, 8, K)
        wanted = height[:, None]
        below = (heights <= wanted[:, :, None]).sum(axis=2)
        level = _clip(below - 1, 0, heights.shape[2] - 2)
        members, corners = np.arange(len(height))[:, None], np.arange(8)[None, :]
        low, high = heights[members, corners, level], heights[members, corners, level + 1]
        up = _clip((wanted - low) / (high - low), 0.0, 1.0)
        held = ((below == 0) | (heights[:, :, -1] < wanted)).any(axis=1)
        u0, u1 = winds.u[steps, rows, columns, level], winds.u[steps, rows, columns, level + 1]
        v0, v1 = winds.v[steps, rows, columns, level], winds.v[steps, rows, columns, level + 1]
        east = u0 + up * (u1 - u0)
        north = v0 + up * (v1 - v0)
        sin_lat, cos_lat = self._sin_lat[rows], self._cos_lat[rows]
        sin_lon, cos_lon = self._sin_lon[columns], self._cos_lon[columns]
        wind = np.empty((len(latitude), 3))
        wind[:, 0] = (weights * (-east * sin_lon - north * sin_lat * cos_lon)).sum(axis=1)
        wind[:, 1] = (weights * (east * cos_lon - north * sin_lat * sin_lon)).sum(axis=1)
        wind[:, 2] = (weights * (north * cos_lat)).sum(axis=1)
        return wind, self.inside(latitude, longitude), held

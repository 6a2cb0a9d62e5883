# SPDX-License-Identifier: MIT
"""GRIB2 files as NOAA's GFS files are laid out, written with ecCodes: a
message per variable (HGT, UGRD, VGRD) and isobaric level, NCEP's centre
and GFS's process, a regular latitude/longitude grid of 0.25° or 0.5° from
north to south and from its west edge eastward on 0 ... 360°, a file per
forecast step. Values are packed with JPEG 2000 at 16 bits (a packing NCEP
has used for GFS; the complex packing it uses now is not one this ecCodes
writes back faithfully).

A file's fields come from ``field(variable, level_hpa, latitudes, longitudes)``,
called with 2-D arrays of the grid's degrees and giving an array of their
shape: m/s for "u" and "v", geopotential metres for "gh".
"""

from __future__ import annotations

import datetime
import math
import os
from typing import Callable, Sequence

import eccodes
import numpy as np

#: GRIB2 product discipline 0: (category, number) of each variable.
PARAMETERS = {"gh": (3, 5), "u": (2, 2), "v": (2, 3)}
LEVELS = (500, 400, 300, 250, 200, 150, 100)
Field = Callable[[str, float, np.ndarray, np.ndarray], np.ndarray]


def run_time(text: str) -> float:
    return datetime.datetime.fromisoformat(text).replace(tzinfo=datetime.timezone.utc).timestamp()


def standard_height(hpa: "float | np.ndarray") -> "float | np.ndarray":
    """A rough height of a pressure level (geopotential metres): 7 km a factor of e."""
    return 7000.0 * np.log(1013.25 / np.asarray(hpa, dtype=float))


class Grid:
    """A grid as NOAA's filter cuts one: ``west`` and ``east`` in degrees
    east (``east`` may pass 360), ``north`` above ``south``."""

    def __init__(self, step: float, west: float, south: float, east: float, north: float) -> None:
        if east <= west:
            east += 360.0
        self.step = step
        self.west, self.south, self.east, self.north = west % 360.0, south, east, north
        self.columns = int(round((east - west) / step)) + 1
        if self.columns * step > 360.0:                   # all the way round: no column twice
            self.columns = int(round(360.0 / step))
        self.rows = int(round((north - south) / step)) + 1
        self.latitudes = north - step * np.arange(self.rows)
        self.longitudes = self.west + step * np.arange(self.columns)

    def mesh(self) -> tuple[np.ndarray, np.ndarray]:
        longitudes, latitudes = np.meshgrid(self.longitudes, self.latitudes)
        return latitudes, longitudes


def _message(grid: Grid, run: float, hour: int, variable: str, level: float, values: np.ndarray) -> bytes:
    moment = datetime.datetime.fromtimestamp(run, datetime.timezone.utc)
    handle = eccodes.codes_grib_new_from_samples("GRIB2")
    try:
        category, number = PARAMETERS[variable]
        east = (grid.west + (grid.columns - 1) * grid.step) % 360.0
        for key, value in (
                ("centre", 7), ("subCentre", 0), ("significanceOfReferenceTime", 1),
                ("productionStatusOfProcessedData", 0), ("typeOfProcessedData", 1),
                ("dataDate", int(f"{moment:%Y%m%d}")), ("dataTime", int(f"{moment:%H%M}")),
                ("gridType", "regular_ll"), ("shapeOfTheEarth", 6), ("Ni", grid.columns), ("Nj", grid.rows),
                ("latitudeOfFirstGridPointInDegrees", grid.north), ("longitudeOfFirstGridPointInDegrees", grid.west),
                ("latitudeOfLastGridPointInDegrees", grid.south), ("longitudeOfLastGridPointInDegrees", east),
                ("iDirectionIncrementInDegrees", grid.step), ("jDirectionIncrementInDegrees", grid.step),
                ("iScansNegatively", 0), ("jScansPositively", 0),
                ("discipline", 0), ("parameterCategory", category), ("parameterNumber", number),
                ("typeOfGeneratingProcess", 2), ("generatingProcessIdentifier", 96),
                ("indicatorOfUnitOfTimeRange", 1), ("forecastTime", hour),
                ("typeOfFirstFixedSurface", 100), ("scaleFactorOfFirstFixedSurface", 0),
                ("scaledValueOfFirstFixedSurface", int(round(level * 100))), ("typeOfSecondFixedSurface", 255)):
            eccodes.codes_set(handle, key, value)
        flat = np.ascontiguousarray(values, dtype=float).ravel()
        eccodes.codes_set_values(handle, flat)
        eccodes.codes_set(handle, "packingType", "grid_jpeg")
        eccodes.codes_set(handle, "bitsPerValue", 16)
        eccodes.codes_set_values(handle, flat)
        return eccodes.codes_get_message(handle)
    finally:
        eccodes.codes_release(handle)


def step_bytes(grid: Grid, run: float, hour: int, field: Field, levels: Sequence[float] = LEVELS,
               variables: Sequence[str] = ("gh", "u", "v")) -> bytes:
    """One step's file: for each level, each variable, as NOAA's inventory orders them."""
    latitudes, longitudes = grid.mesh()
    out = bytearray()
    for level in levels:
        for variable in variables:
            values = np.broadcast_to(field(variable, level, latitudes, longitudes), latitudes.shape)
            out += _message(grid, run, hour, variable, level, values)
    return bytes(out)


def write_run(folder: str, grid: Grid, run: float, hours: Sequence[int], field_at: Callable[[int], Field],
              levels: Sequence[float] = LEVELS) -> list[str]:
    """A file a step, named as NOAA names them; ``field_at(hour)`` gives each step's fields."""
    moment = datetime.datetime.fromtimestamp(run, datetime.timezone.utc)
    paths = []
    for hour in hours:
        path = os.path.join(folder, f"gfs.{moment:%Y%m%d}.t{moment:%H}z.pgrb2.{_name(grid.step)}.f{hour:03d}")
        with open(path, "wb") as out:
            out.write(step_bytes(grid, run, hour, field_at(hour), levels))
        paths.append(path)
    return paths


def _name(step: float) -> str:
    return "0p25" if math.isclose(step, 0.25) else "0p50"


def uniform(u: float, v: float, height_offset: float = 0.0) -> Field:
    """The same wind everywhere and at every level; levels at their rough heights (plus an offset)."""
    def field(variable: str, level: float, latitudes: np.ndarray, longitudes: np.ndarray) -> np.ndarray:
        if variable == "gh":
            return np.full(latitudes.shape, standard_height(level) + height_offset)
        return np.full(latitudes.shape, u if variable == "u" else v)
    return field


__all__ = ["Grid", "LEVELS", "run_time", "standard_height", "step_bytes", "uniform", "write_run"]

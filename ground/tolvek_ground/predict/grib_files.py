# SPDX-License-Identifier: MIT
"""GFS's GRIB2 files as winds: a message per variable and pressure level,
a file per forecast step (or several steps in one file), decoded with
ECMWF's ecCodes (Debian's python3-eccodes).

Only what a float needs is kept: the wind's components (u, v) and the
geopotential height (gh) at isobaric levels; other messages are passed
over. The files must be of one run and one regular latitude/longitude grid,
and every step must hold all three at the same levels: anything else is
refused with what is wrong, before any prediction.
"""

from __future__ import annotations

import calendar
import math
import sys
from typing import Optional

import numpy as np

from ..gfs.framing import NotWholeGrib, check_grib_file
from ..times import iso_time
from .errors import GribError
from .winds import Winds

_VARIABLES = ("u", "v", "gh")
_GRID_KEYS = ("Ni", "Nj", "latitudeOfFirstGridPointInDegrees", "longitudeOfFirstGridPointInDegrees",
              "latitudeOfLastGridPointInDegrees", "longitudeOfLastGridPointInDegrees",
              "iDirectionIncrementInDegrees", "jDirectionIncrementInDegrees",
              "iScansNegatively", "jScansPositively", "jPointsAreConsecutive")
_NAMES = {"u": "u", "v": "v", "gh": "geopotential height"}


def _eccodes():
    try:
        import eccodes
    except ImportError as error:
        raise GribError(None, f"reading GRIB needs ecCodes (Debian's python3-eccodes), which {sys.executable} "
                              f"does not find: {error}") from None
    return eccodes


def _unix(date: int, hhmm: int) -> float:
    year, month, day = date // 10000, date // 100 % 100, date % 100
    return float(calendar.timegm((year, month, day, hhmm // 100, hhmm % 100, 0)))


def _hours(seconds: float) -> str:
    return f"+{seconds / 3600:g} h"


class WindReader:
    """Reads forecast files one after another; ``winds`` puts them together."""

    def __init__(self) -> None:
        self._eccodes = _eccodes()
        self._grid: Optional[tuple] = None
        self._grid_path = ""
        self._runs: dict[float, str] = {}
        self._fields: dict[tuple[float, str, float], np.ndarray] = {}
        self._where: dict[tuple[float, str, float], str] = {}
        self.files = 0
        self.messages = 0
        self.passed_over = 0

    def add(self, path: str) -> None:
        """Reads the fields of one file; ``GribError`` for a file that cannot be used."""
        try:
            check_grib_file(path)
        except NotWholeGrib as error:
            raise GribError(path, error.reason) from None
        eccodes = self._eccodes
        try:
            with open(path, "rb") as file:
                while True:
                    handle = eccodes.codes_grib_new_from_file(file)
                    if handle is None:
                        break
                    try:
                        self._message(path, handle)
                    finally:
                        eccodes.codes_release(handle)
        except eccodes.CodesInternalError as error:
            raise GribError(path, f"cannot be decoded: {error}") from None
        self.files += 1

    def _message(self, path: str, handle: object) -> None:
        get = self._eccodes.codes_get
        self.messages += 1
        name, kind = get(handle, "shortName"), get(handle, "typeOfLevel")
        if name not in _VARIABLES or kind not in ("isobaricInhPa", "isobaricInPa"):
            self.passed_over += 1
            return
        if get(handle, "gridType") != "regular_ll":
            raise GribError(path, f"its {_NAMES[name]} is on a {get(handle, 'gridType')} grid, not a regular "
                                  "latitude/longitude one")
        grid = tuple(get(handle, key) for key in _GRID_KEYS)
        if self._grid is None:
            self._grid, self._grid_path = grid, path
        elif grid != self._grid:
            raise GribError(path, f"its grid is not that of {self._grid_path}")
        if get(handle, "bitmapPresent"):
            raise GribError(path, f"its {_NAMES[name]} lacks values at some points")
        run = _unix(get(handle, "dataDate"), get(handle, "dataTime"))
        self._runs.setdefault(run, path)
        valid = _unix(get(handle, "validityDate"), get(handle, "validityTime"))
        level = float(get(handle, "level")) / (100.0 if kind == "isobaricInPa" else 1.0)
        key = (valid, name, level)
        if key in self._fields:
            raise GribError(path, f"holds {_NAMES[name]} at {level:g} hPa for {_hours(valid - run)} again "
                                  f"(so does {self._where[key]}): a file given twice?")
        values = self._eccodes.codes_get_values(handle)
        if not np.all(np.isfinite(values)):
            raise GribError(path, f"its {_NAMES[name]} at {level:g} hPa holds values that are no numbers")
        self._fields[key] = values.astype(np.float32)
        self._where[key] = path

    def winds(self) -> Winds:
        """The run's winds; ``GribError`` unless the files read hold two
        steps or more of one run, each with u, v and gh at the same levels."""
        if not self._fields or self._grid is None:
            raise GribError(None, "the files hold no wind (u, v) or geopotential height at pressure levels")
        if len(self._runs) > 1:
            named = ", ".join(f"{iso_time(run)} ({path})" for run, path in sorted(self._runs.items()))
            raise GribError(None, f"the files are of more than one run: {named}; give the files of one")
        run = next(iter(self._runs))
        times = sorted({valid for valid, _, _ in self._fields})
        levels = sorted({level for _, _, level in self._fields}, reverse=True)
        held = {name for _, name, _ in self._fields}
        for name in _VARIABLES:
            if name not in held:
                raise GribError(None, f"the files hold no {_NAMES[name]} at pressure levels: a float needs the "
                                      "wind (UGRD, VGRD) and the geopotential height (HGT)")
        for valid in times:
            for name in _VARIABLES:
                for level in levels:
                    if (valid, name, level) not in self._fields:
                        raise GribError(None, f"the files lack {_NAMES[name]} at {level:g} hPa for "
                                              f"{_hours(valid - run)}, which other steps or variables have")
        if len(levels) < 2:
            raise GribError(None, f"the files hold one pressure level only ({levels[0]:g} hPa): "
                                  "a float's wind is interpolated between two or more")
        if len(times) < 2:
            raise GribError(None, f"the files hold one forecast step only ({_hours(times[0] - run)}): "
                                  "give the files of two or more steps")
        shape, latitudes, longitudes, wraps, reorder = _grid(self._grid)
        arrays = {}
        for name in _VARIABLES:
            array = np.empty((len(times), shape[0], shape[1], len(levels)), dtype=np.float32)
            for t, valid in enumerate(times):
                for k, level in enumerate(levels):
                    array[t, :, :, k] = reorder(self._fields.pop((valid, name, level)))
            arrays[name] = array
        heights = arrays["gh"]
        if np.any(np.diff(heights, axis=3) <= 0):
            raise GribError(None, "the levels' geopotential heights do not rise as their pressure falls")
        return Winds(run, np.array(times), np.array(levels), latitudes, longitudes, wraps,
                     arrays["u"], arrays["v"], heights)


def _grid(grid: tuple):
    """The grid's shape (rows, columns), its ascending latitudes, its
    longitudes eastward from its west edge, whether it goes round, and how a
    message's values become rows from south to north, columns from west to east."""
    ni, nj, lat_first, lon_first, lat_last, lon_last, di, dj, i_negative, j_positive, j_consecutive = grid
    if ni < 2 or nj < 2 or not di > 0 or not dj > 0:
        raise GribError(None, f"the grid of {ni} x {nj} points is too small for interpolation")
    if not math.isclose(abs(lat_last - lat_first), (nj - 1) * dj, abs_tol=1e-3):
        raise GribError(None, "the grid's latitudes do not match its increment")
    west = lon_last if i_negative else lon_first
    east = lon_first if i_negative else lon_last
    span = (east - west) % 360.0
    wraps = math.isclose(ni * di, 360.0, abs_tol=1e-3)
    if not math.isclose(span, (ni - 1) * di, abs_tol=1e-3) and not (wraps and math.isclose(span, 360.0 - di, abs_tol=1e-3)):
        raise GribError(None, "the grid's longitudes do not match its increment")
    south = min(lat_first, lat_last)
    latitudes = south + dj * np.arange(nj)
    longitudes = west % 360.0 + di * np.arange(ni)
    flip_rows = lat_first > lat_last
    flip_columns = bool(i_negative)

    def reorder(values: np.ndarray) -> np.ndarray:
        field = values.reshape(ni, nj).T if j_consecutive else values.reshape(nj, ni)
        if flip_rows:
            field = field[::-1]
        if flip_columns:
            field = field[:, ::-1]
        return field

    return (nj, ni), latitudes, longitudes, wraps, reorder

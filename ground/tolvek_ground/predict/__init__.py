# SPDX-License-Identifier: MIT
"""Float predictions from NOAA's GFS forecast files: a fan of paths at the
altitudes around a balloon's own, through the run's winds, interpolated in
time, height and place and integrated with RK4 (see ``trajectory``).

    reader = WindReader()
    for path in paths:
        reader.add(path)
    prediction = predict(reader.winds(), start, fan(start.altitude, 1000, 21), hours=84)

Reading the files needs Debian's python3-eccodes; the rest, numpy.
"""

from .errors import GribError, PredictionError
from .grib_files import WindReader
from .prediction import Line, Prediction, Start
from .trajectory import DEFAULT_ALTITUDES, DEFAULT_HOURS, DEFAULT_SPREAD, STEP_SECONDS, fan, predict
from .winds import EARTH_RADIUS, WindSampler, Winds, geopotential_height

__all__ = ["DEFAULT_ALTITUDES", "DEFAULT_HOURS", "DEFAULT_SPREAD", "EARTH_RADIUS", "GribError", "Line",
           "Prediction", "PredictionError", "STEP_SECONDS", "Start", "WindReader", "WindSampler", "Winds", "fan",
           "geopotential_height", "predict"]

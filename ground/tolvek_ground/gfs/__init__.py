# SPDX-License-Identifier: MIT
"""NOAA's GFS forecast files: the runs and their files' names, the URL of
NOAA's GRIB filter, fetching a run's steps for a region, and checking that a
file is whole GRIB. Decoding them is the float prediction's (``predict``)."""

from .fetch import DEFAULT_PAUSE_SECONDS, FetchFailed, Fetched, Request, fetch_run
from .filter_url import SERVER, VARIABLES, filter_url
from .framing import NotWholeGrib, check_grib_file
from .region import GLOBE, Region, parse_region
from .runs import RESOLUTIONS, Resolution, is_run_time, latest_run, local_name, run_name

__all__ = ["DEFAULT_PAUSE_SECONDS", "FetchFailed", "Fetched", "GLOBE", "NotWholeGrib", "RESOLUTIONS", "Region",
           "Request", "Resolution", "SERVER", "VARIABLES", "check_grib_file", "fetch_run", "filter_url",
           "is_run_time", "latest_run", "local_name", "parse_region", "run_name"]

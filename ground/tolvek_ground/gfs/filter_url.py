# SPDX-License-Identifier: MIT
"""The URL of NOAA's GRIB filter for GFS (NOMADS' ``filter_gfs_0p25.pl``
and ``filter_gfs_0p50.pl``), asking one step's file for only the variables,
pressure levels and region wanted:

    https://nomads.ncep.noaa.gov/cgi-bin/filter_gfs_0p25.pl?dir=%2Fgfs.20260621%2F00%2Fatmos
        &file=gfs.t00z.pgrb2.0p25.f003&var_HGT=on&var_UGRD=on&var_VGRD=on&lev_250_mb=on
        &subregion=&leftlon=-30&rightlon=40&toplat=70&bottomlat=30
"""

from __future__ import annotations

import urllib.parse
from typing import Sequence

from .region import Region
from .runs import Resolution, file_name, run_folder

SERVER = "https://nomads.ncep.noaa.gov"
#: The variables a float prediction needs: the wind's components and the levels' heights.
VARIABLES = ("HGT", "UGRD", "VGRD")


def level_name(hpa: float) -> str:
    """The filter's name of a pressure level: ``250_mb``, ``0.4_mb``."""
    return f"{hpa:g}_mb"


def _degrees(value: float) -> str:
    return f"{value:g}"


def filter_url(server: str, resolution: Resolution, run: float, hour: int, levels: Sequence[float],
               region: Region, variables: Sequence[str] = VARIABLES) -> str:
    query = [("dir", run_folder(run)), ("file", file_name(run, hour, resolution))]
    query += [(f"var_{name}", "on") for name in variables]
    query += [(f"lev_{level_name(level)}", "on") for level in levels]
    if not region.whole_globe:
        query += [("subregion", ""), ("leftlon", _degrees(region.west)), ("rightlon", _degrees(region.east)),
                  ("toplat", _degrees(region.north)), ("bottomlat", _degrees(region.south))]
    return f"{server.rstrip('/')}/cgi-bin/filter_gfs_{resolution.name}.pl?{urllib.parse.urlencode(query)}"

# SPDX-License-Identifier: MIT
"""GFS runs and their files: a run starts every six hours (00, 06, 12 and
18 UTC) and its forecast comes as a file a step (``f000``, ``f003``, ...),
named as NOAA names them."""

from __future__ import annotations

import datetime
from typing import NamedTuple

RUN_HOURS = 6
#: NOAA's files are out some hours after a run's start; before, a request finds none.
PUBLISHED_AFTER_HOURS = 5


class Resolution(NamedTuple):
    name: str          # as the filter's script and the file name say it: 0p25, 0p50
    degrees: float
    product: str       # the file's kind in its name: pgrb2, pgrb2full


RESOLUTIONS = {"0.25": Resolution("0p25", 0.25, "pgrb2"), "0.5": Resolution("0p50", 0.5, "pgrb2full")}


def _moment(run: float) -> datetime.datetime:
    return datetime.datetime.fromtimestamp(run, datetime.timezone.utc)


def is_run_time(seconds: float) -> bool:
    return seconds % (RUN_HOURS * 3600) == 0


def latest_run(now: float) -> float:
    """The latest run whose files are likely out at ``now``."""
    step = RUN_HOURS * 3600
    return float((int(now) - PUBLISHED_AFTER_HOURS * 3600) // step * step)


def run_folder(run: float) -> str:
    """NOAA's folder of a run: ``/gfs.20260621/00/atmos``."""
    moment = _moment(run)
    return f"/gfs.{moment:%Y%m%d}/{moment:%H}/atmos"


def file_name(run: float, hour: int, resolution: Resolution) -> str:
    """NOAA's name of a step's file: ``gfs.t00z.pgrb2.0p25.f003``."""
    return f"gfs.t{_moment(run):%H}z.{resolution.product}.{resolution.name}.f{hour:03d}"


def local_name(run: float, hour: int, resolution: Resolution) -> str:
    """The name a fetched file is kept under: NOAA's, after the run's date, so
    that the files of several runs may share a folder."""
    return f"gfs.{_moment(run):%Y%m%d}.{file_name(run, hour, resolution)[4:]}"


def run_name(run: float) -> str:
    """``2026-06-21 00Z``."""
    return f"{_moment(run):%Y-%m-%d %H}Z"

# SPDX-License-Identifier: MIT
"""``gfs fetch``: a GFS run's steps through NOAA's GRIB filter, just the
winds and heights a float prediction needs."""

from __future__ import annotations

import argparse
import sys
import time

from ..times import iso_time
from .errors import BadInput
from .options import bounded_integer, parse_time, positive_seconds, seconds
from .output import standard_output, to_stdout
from .sondehub_options import url
from .text import shown

PROGRAM = "tolvek-ground"
#: Runs a date can name: from 1970 to the end of 9999.
_RUNS_END = 253_402_300_800
#: 500 to 50 hPa: about 5.5 to 20.5 km, where small balloons float.
DEFAULT_LEVELS = (500, 450, 400, 350, 300, 250, 200, 150, 100, 70, 50)


def _run_time(text: str) -> float:
    seconds = parse_time(text)
    if not 0 <= seconds < _RUNS_END:
        raise argparse.ArgumentTypeError(f"{shown(text)} is outside the years 1970 to 9999")
    return seconds


def _region(text: str):
    from ..gfs import parse_region
    try:
        return parse_region(text)
    except ValueError as error:
        raise argparse.ArgumentTypeError(f"{shown(text)}: {error}") from None


def _levels(text: str) -> tuple[float, ...]:
    try:
        levels = tuple(sorted({float(part) for part in text.split(",") if part.strip()}, reverse=True))
    except ValueError:
        levels = ()
    if len(levels) < 2 or not all(0.01 <= level <= 1000.0 for level in levels):
        raise argparse.ArgumentTypeError(f"{shown(text)} is not a list of two or more pressure levels in hPa "
                                         "(0.01 ... 1000)")
    return levels


def register(subparsers: argparse._SubParsersAction) -> None:
    group = subparsers.add_parser("gfs", help="fetch GFS forecast files for predictions",
                                  description="NOAA's GFS forecast files, for 'predict'.")
    commands = group.add_subparsers(dest="action", metavar="fetch", required=True, parser_class=type(group))
    command = commands.add_parser(
        "fetch", help="fetch a GFS run's winds and heights through NOAA's GRIB filter",
        description="Fetches a GFS run's forecast steps, 3 hours apart, through NOAA's GRIB filter: the wind "
                    "(UGRD, VGRD) and the geopotential height (HGT) at the pressure levels asked for, over the "
                    "region asked for, a file a step. One request at a time, with a pause between them; a "
                    "file is kept only once it is whole GRIB with every field asked for, and running again "
                    "fetches only what is missing. Prints the files' paths.")
    command.add_argument("--to", required=True, metavar="FOLDER", help="the folder to write the files into")
    command.add_argument("--run", type=_run_time, metavar="T", dest="run_start",
                         help="the run's start, 00, 06, 12 or 18 UTC (default: the latest that is out)")
    command.add_argument("--hours", type=bounded_integer(0, 384), default=84, metavar="H",
                         help="the last forecast hour to fetch (default %(default)s)")
    command.add_argument("--region", type=_region, metavar="W,S,E,N",
                         help="west, south, east and north edges in degrees; an east edge below the west one "
                              "goes round past 180° (default: the whole globe, large)")
    command.add_argument("--resolution", choices=("0.25", "0.5"), default="0.5",
                         help="the grid's degrees (default %(default)s)")
    command.add_argument("--levels", type=_levels, default=DEFAULT_LEVELS, metavar="LIST",
                         help="pressure levels in hPa, comma-separated (default: 500 ... 50, 5.5 to 20.5 km)")
    command.add_argument("--url", type=url, metavar="URL", help="the NOMADS server (default https://nomads.ncep.noaa.gov)")
    command.add_argument("--retries", type=bounded_integer(0, 99), default=3, metavar="N",
                         help="tries again after a failure another try may mend (default %(default)s)")
    command.add_argument("--backoff-seconds", type=seconds, default=30.0, metavar="S",
                         help="the wait before the first try again, doubling after each (default %(default)g)")
    command.add_argument("--timeout-seconds", type=positive_seconds, default=300.0, metavar="S",
                         help="the longest a step's request may take (default %(default)g)")
    command.add_argument("--pause-seconds", type=seconds, default=2.0, metavar="S",
                         help="the pause between requests (default %(default)g; NOMADS blocks clients asking "
                              "too often)")
    command.set_defaults(run=run_fetch)


def run_fetch(args: argparse.Namespace) -> int:
    from ..gfs import GLOBE, RESOLUTIONS, SERVER, FetchFailed, Request, is_run_time, latest_run, run_name

    standard_output()
    if args.run_start is not None and not is_run_time(args.run_start):
        raise BadInput(f"{iso_time(args.run_start)} is no GFS run: runs start at 00, 06, 12 and 18 UTC")
    run = args.run_start if args.run_start is not None else latest_run(time.time())
    request = Request(args.url or SERVER, RESOLUTIONS[args.resolution], run, args.hours, args.levels,
                      args.region or GLOBE, args.to)
    try:
        fetched = list(_fetch(request, args))
    except FetchFailed as failure:
        if args.run_start is not None or failure.hour != 0:
            raise BadInput(f"gfs fetch: {shown(failure.reason)}") from None
        # The latest run may not be out yet: the one before it, once.
        print(f"{PROGRAM}: gfs fetch: {shown(failure.reason)}; trying the run before", file=sys.stderr)
        request = Request(request.server, request.resolution, run - 6 * 3600, request.hours, request.levels,
                          request.region, request.folder)
        try:
            fetched = list(_fetch(request, args))
        except FetchFailed as failure:
            raise BadInput(f"gfs fetch: {shown(failure.reason)}") from None
    except OSError as error:
        raise BadInput(f"{shown(args.to)}: {shown(error.strerror or str(error))}") from None
    status = to_stdout(lambda out: out.writelines(item.path + "\n" for item in fetched), PROGRAM)
    kept = sum(item.kept for item in fetched)
    size = sum(item.size for item in fetched if not item.kept)
    print(f"gfs fetch: run {run_name(request.run)}, {len(fetched)} steps to hour {args.hours}: "
          f"{len(fetched) - kept} fetched ({_size(size)}), {kept} there already, in {shown(args.to)}",
          file=sys.stderr)
    return status


def _fetch(request, args):
    from ..gfs import fetch_run

    def tried(hour: int, reason: str, wait: float) -> None:
        print(f"{PROGRAM}: gfs fetch: hour {hour}: {shown(reason)}; trying again in {wait:g} s", file=sys.stderr)

    for item in fetch_run(request, retries=args.retries, backoff_seconds=args.backoff_seconds,
                          timeout_seconds=args.timeout_seconds, pause_seconds=args.pause_seconds, tried=tried):
        what = "there already" if item.kept else _size(item.size)
        print(f"gfs fetch: hour {item.hour}: {what}", file=sys.stderr)
        yield item


def _size(size: int) -> str:
    return f"{size / 1e6:.1f} MB" if size >= 100_000 else f"{size / 1e3:.0f} kB"

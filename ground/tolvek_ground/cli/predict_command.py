# SPDX-License-Identifier: MIT
"""``predict``: where a floating balloon goes next, through a GFS run's winds."""

from __future__ import annotations

import argparse
import os
import sys
import time
from typing import TextIO

from ..station import Store
from ..times import iso_time
from .errors import BadInput
from .export_command import flight_schema, to_file
from .output import standard_output, to_stdout
from .text import shown

PROGRAM = "tolvek-ground"
FORMATS = ("geojson", "kml", "jsonl")
#: GFS forecasts reach 384 hours (16 days).
MAX_HOURS = 384.0
MAX_SPREAD = 5000.0


def _number(low: float, high: float, what: str, above_low: bool = False):
    def parse(text: str) -> float:
        try:
            value = float(text)
        except ValueError:
            value = float("nan")
        if not (low < value if above_low else low <= value) or not value <= high:
            raise argparse.ArgumentTypeError(f"{shown(text)} is not {what}")
        return value
    return parse


def _odd_count(text: str) -> int:
    if not text.isdigit() or not 1 <= int(text) <= 101 or int(text) % 2 == 0:
        raise argparse.ArgumentTypeError(f"{shown(text)} is not an odd count from 1 to 101 (the balloon's own "
                                         "altitude is the middle one)")
    return int(text)


def register(subparsers: argparse._SubParsersAction) -> None:
    command = subparsers.add_parser(
        "predict", help="predict a floating balloon's path from GFS forecast files",
        description="Predicts where a floating balloon goes from its latest record with a position and an "
                    "altitude: a fan of paths at altitudes around its own, through the winds of GFS GRIB2 files "
                    "of one run (a file a forecast step, as 'gfs fetch' writes them), written as GeoJSON, KML "
                    "or JSON Lines. Reading the files needs Debian's python3-eccodes.")
    command.add_argument("--db", required=True, help="the SQLite database")
    command.add_argument("--schema", metavar="NAME", help="the schema whose latest record starts the prediction "
                                                          "(default: the latest flight)")
    command.add_argument("--gfs", required=True, nargs="+", metavar="FILE", help="the run's GRIB2 files")
    command.add_argument("--hours", type=_number(0.0, MAX_HOURS, f"a number of hours above 0, {MAX_HOURS:g} at most",
                                                 above_low=True), default=84.0,
                         help="how far ahead (default %(default)g; the files' last step ends it sooner)")
    command.add_argument("--spread", type=_number(0.0, MAX_SPREAD, f"a number of metres from 0 to {MAX_SPREAD:g}"),
                         metavar="METRES", default=1000.0,
                         help="the fan reaches this far below and above the balloon's altitude (default %(default)g)")
    command.add_argument("--altitudes", type=_odd_count, metavar="N", default=21,
                         help="the fan's altitudes, evenly from the lowest to the highest (default %(default)s)")
    command.add_argument("--format", choices=FORMATS, default="geojson", help="what to write (default %(default)s)")
    command.add_argument("-o", "--output", metavar="FILE", help="the file to write (default: standard output)")
    command.set_defaults(run=run_predict)


def run_predict(args: argparse.Namespace) -> int:
    try:
        from ..predict import GribError, PredictionError, WindReader, fan, predict
        from ..predict.outputs import FORMATS as WRITERS
        from ..predict.start import StartError, latest_start
    except ImportError as error:
        raise BadInput(f"predict needs numpy (Debian's python3-numpy), which {shown(sys.executable)} does not "
                       f"find: {shown(str(error))}") from None
    if not os.path.exists(args.db):
        raise BadInput(f"{shown(args.db)}: no such database")
    if args.output is None:
        standard_output()
    with Store(args.db, read_only=True) as store:
        _, schema = flight_schema(store, args.db, args.schema)
        try:
            start = latest_start(store, schema)
        except StartError as error:
            raise BadInput(f"{shown(args.db)}: {shown(error.reason)}") from None
    began = time.monotonic()
    try:
        reader = WindReader()
        for path in args.gfs:
            try:
                reader.add(path)
            except OSError as error:
                raise BadInput(f"{shown(path)}: {shown(error.strerror or str(error))}") from None
        winds = reader.winds()
        read_seconds = time.monotonic() - began
        altitudes = fan(start.altitude, args.spread, args.altitudes)
        began = time.monotonic()
        prediction = predict(winds, start, altitudes, hours=args.hours)
        predict_seconds = time.monotonic() - began
    except GribError as error:
        raise BadInput(shown(str(error))) from None
    except PredictionError as error:
        raise BadInput(f"{shown(schema.name)}'s record at {iso_time(start.time)}: {shown(error.reason)}") from None

    def write(out: TextIO) -> None:
        WRITERS[args.format][0](prediction, out)

    status = to_stdout(write, PROGRAM) if args.output is None else to_file(args.output, write)
    if status == 0:
        _summary(args, reader, prediction, read_seconds, predict_seconds)
    return status


def _summary(args: argparse.Namespace, reader, prediction, read_seconds: float, predict_seconds: float) -> None:
    start, centre = prediction.start, prediction.centre()
    lines = prediction.lines
    reached = max(line.points[-1][0] for line in lines)
    left = sum(line.end == "region" for line in lines)
    held = sum(line.held_seconds > 0 for line in lines)
    span = f"{lines[0].altitude:.0f} to {lines[-1].altitude:.0f} m" if len(lines) > 1 else f"{lines[0].altitude:.0f} m"
    where = "standard output" if args.output is None else shown(args.output)
    _, latitude, longitude = centre.points[-1]
    print(f"predict: {reader.files} files read ({reader.messages - reader.passed_over} fields used, "
          f"{reader.passed_over} passed over) in {read_seconds:.1f} s; run of {iso_time(prediction.run)}",
          file=sys.stderr)
    print(f"predict: from {shown(start.schema or '')}'s record at {iso_time(start.time)} ({start.latitude:.4f}, "
          f"{start.longitude:.4f}, {start.altitude:.0f} m): {len(lines)} altitudes, {span}, to {iso_time(reached)} "
          f"in {predict_seconds:.1f} s; the middle one ends at ({latitude:.4f}, {longitude:.4f})", file=sys.stderr)
    if reached < prediction.until:
        print(f"predict: the files end at {iso_time(reached)}, before the {args.hours:g} hours asked for",
              file=sys.stderr)
    if left:
        print(f"predict: {left} of the altitudes left the files' region before the end", file=sys.stderr)
    if held:
        print(f"predict: {held} of the altitudes passed outside the files' levels somewhere, where the nearest "
              "level's wind was taken", file=sys.stderr)
    print(f"predict: {args.format} to {where}", file=sys.stderr)

# SPDX-License-Identifier: MIT
"""``export``: a flight's records as GPX, KML, GeoJSON, CSV or JSON Lines."""

from __future__ import annotations

import argparse
import os
import sys
from typing import Optional, TextIO

from ..export import FORMATS, points, write_export
from ..output_file import write_output
from ..records import Schema
from ..station import Store
from ..station.flight import latest_schema, read_flight, stored_schema
from .errors import TROUBLE, BadInput
from .options import STATUSES, max_speed_option, parse_time, statuses
from .output import standard_output, to_stdout
from .text import shown

PROGRAM = "tolvek-ground"


def register(subparsers: argparse._SubParsersAction) -> None:
    command = subparsers.add_parser(
        "export", help="write a flight's records as GPX, KML, GeoJSON, CSV or JSON Lines",
        description="Writes the records of one schema (by default the latest flight's) as a track (GPX, KML, "
                    "GeoJSON: the records whose position arrived), as CSV in the units people read with the "
                    "receivers named, or as records prints them (JSON Lines). "
                    "T is an ISO 8601 date or date-time (UTC unless a zone is given) or Unix seconds.")
    command.add_argument("--db", required=True, help="the SQLite database")
    command.add_argument("--format", required=True, choices=tuple(FORMATS), help="what to write")
    command.add_argument("--schema", metavar="NAME",
                         help="the flight whose records to write: its name, as flight list shows it "
                              "(default: the latest flight)")
    command.add_argument("--since", type=parse_time, metavar="T", help="records starting at T or later")
    command.add_argument("--until", type=parse_time, metavar="T", help="records starting before T")
    command.add_argument("--status", type=statuses, metavar="LIST", help=f"comma-separated, of {', '.join(STATUSES)}")
    max_speed_option(command)
    command.add_argument("-o", "--output", metavar="FILE", help="the file to write (default: standard output)")
    command.set_defaults(run=run_export)


def run_export(args: argparse.Namespace) -> int:
    if not os.path.exists(args.db):
        raise BadInput(f"{shown(args.db)}: no such database")
    if args.output is None:
        standard_output()
    from ..web.data import flight_label, flight_source

    with Store(args.db, read_only=True) as store:
        name, schema = flight_schema(store, args.db, args.schema)
        flight = read_flight(store, schema, args.since, args.until, args.status, name, args.max_speed_kmh)
        # Named and coloured as the page has it.
        label = flight_label(store, flight_source(store, name))

    def write(out: TextIO) -> None:
        write_export(args.format, flight, out, label)

    if args.output is None:
        status = to_stdout(write, PROGRAM)
        where = "standard output"
    else:
        status = to_file(args.output, write)
        where = shown(args.output)
    if status == 0:
        off = sum(row.mark is not None for row in flight.rows)
        track = f", {len(points(flight))} with a position" if args.format in ("gpx", "kml", "geojson") else ""
        track += f", {off} off the track (implausible jumps)" if off else ""
        print(f"export: {len(flight.rows)} records of {shown(name)}{track}, {args.format} to {where}",
              file=sys.stderr)
    return status


def flight_schema(store: Store, database: str, name: Optional[str]) -> tuple[str, Schema]:
    """The flight named ``name``, or by default the latest flight, with its
    schema; ``BadInput`` where the database holds no records of it."""
    if name is None:
        name = latest_schema(store)
        if name is None:
            raise BadInput(f"{shown(database)}: holds no records")
    schema = stored_schema(store, name)
    if schema is None:
        raise BadInput(f"{shown(database)}: holds no records of a schema named {shown(name)!r}")
    return name, schema


def to_file(path: str, write) -> int:
    """Writes the file as every output file is written (a regular file
    renamed into place once whole, a device or FIFO written directly); a
    failed write is reported and leaves no half file behind."""
    try:
        write_output(path, write)
    except OSError as error:
        print(f"{PROGRAM}: {shown(path)}: cannot write: {shown(error.strerror or str(error))}", file=sys.stderr)
        return TROUBLE
    return 0

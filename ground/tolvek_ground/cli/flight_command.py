# SPDX-License-Identifier: MIT
"""``flight add``, ``flight list`` and ``flight end``: the flights a station follows.

A flight is a schema's records kept under the flight's name: the schema's
flight key, else its name. Commands that read spots with ``--db`` and no
``--schema`` read for every flight that has not ended; ``upload sondehub``
without ``--schema`` sends every flight that has a payload call sign.
"""

from __future__ import annotations

import argparse
import os
import sys
import time
from typing import Any, Optional

from ..station import Store
from ..station.pipeline import register as register_flight
from ..times import iso_time
from .errors import BadInput
from .options import STATUSES, load_schema, parse_time
from .output import standard_output, to_stdout
from .sondehub_options import callsign
from .text import shown

PROGRAM = "tolvek-ground"
COLUMNS = ("NAME", "FORMAT", "LAUNCH", "ENDED", "LAST HEARD", "COMPLETE", "PARTIAL", "LAST POSITION")


def register(subparsers: argparse._SubParsersAction) -> None:
    command = subparsers.add_parser(
        "flight", help="add, list and end the flights a station database follows",
        description="The flights of a station database: each a schema's records under the flight's name "
                    "(the schema's flight key, else its name). T is an ISO 8601 date or date-time (UTC "
                    "unless a zone is given) or Unix seconds.")
    actions = command.add_subparsers(dest="action", required=True, parser_class=type(command))

    add = actions.add_parser("add", help="follow a flight: its schema, payload call sign and launch",
                             description="Adds the flight of a schema to the database (made if missing), or "
                                         "gives a flight it holds a payload call sign or a launch.")
    add.add_argument("--db", required=True, help="the SQLite database, made if missing")
    add.add_argument("--schema", required=True, metavar="FILE", help="the flight's schema (JSON)")
    add.add_argument("--payload-callsign", type=callsign, metavar="NAME",
                     help="the name its records go to SondeHub as")
    add.add_argument("--launch", type=parse_time, metavar="T", help="when it was launched: records before are "
                                                                     "another flight's")
    add.set_defaults(run=run_add)

    listing = actions.add_parser("list", help="the flights, each with its records and where it last was",
                                 description="Prints each flight: its name, format, launch and end, when it was "
                                             "last heard, its complete and partial records, and its last "
                                             "position (latitude, longitude, altitude in metres).")
    listing.add_argument("--db", required=True, help="the SQLite database")
    listing.set_defaults(run=run_list)

    end = actions.add_parser("end", help="stop following a flight",
                             description="Ends a flight: commands that read spots for every flight leave it "
                                         "out, and its records from then on are another flight's.")
    end.add_argument("--db", required=True, help="the SQLite database")
    end.add_argument("name", metavar="NAME", help="the flight's name, as flight list shows it")
    end.add_argument("--at", type=parse_time, metavar="T", help="when it ended (default: now)")
    end.set_defaults(run=run_end)


def _existing(path: str) -> None:
    if not os.path.exists(path):
        raise BadInput(f"{shown(path)}: no such database")


def run_add(args: argparse.Namespace) -> int:
    schema = load_schema(args.schema)
    name = schema.flight_name
    with Store(args.db) as store:
        with store.transaction():
            row = store.flight(name)
            if row is not None and row.ended is not None:
                raise BadInput(f"{shown(name)}: the flight ended at {iso_time(row.ended)}; a new flight needs a "
                               "flight key of its own")
            if args.payload_callsign is not None:
                for other in store.flights():
                    if other.name != name and other.payload_callsign == args.payload_callsign:
                        raise BadInput(f"{shown(args.payload_callsign)}: already the payload call sign of the "
                                       f"flight {shown(other.name)}")
            register_flight(store, schema, None)
            store.set_flight(name, payload_callsign=args.payload_callsign, launch=args.launch)
            row = store.flight(name)
        assert row is not None
    what = [f"{shown(name)} ({schema.format})"]
    if row.payload_callsign is not None:
        what.append(f"payload {shown(row.payload_callsign)}")
    if row.launch is not None:
        what.append(f"launched {iso_time(row.launch)}")
    print(f"flight: {', '.join(what)}", file=sys.stderr)
    return 0


def run_end(args: argparse.Namespace) -> int:
    _existing(args.db)
    at = float(int(time.time())) if args.at is None else args.at
    with Store(args.db) as store:
        with store.transaction():
            row = store.flight(args.name)
            if row is None:
                raise BadInput(f"{shown(args.db)}: holds no flight named {shown(args.name)!r}")
            if row.launch is not None and at <= row.launch:
                raise BadInput(f"{shown(args.name)}: launched at {iso_time(row.launch)}, so it cannot end at "
                               f"{iso_time(at)}")
            store.set_flight(args.name, ended=at)
    print(f"flight: {shown(args.name)} ended at {iso_time(at)}", file=sys.stderr)
    return 0


def run_list(args: argparse.Namespace) -> int:
    _existing(args.db)
    from ..web.data import flights

    standard_output()
    with Store(args.db, read_only=True) as store:
        found = sorted(flights(store)["flights"], key=lambda flight: flight["name"])
        counts = store.record_counts_of([flight["name"] for flight in found])
    rows = [COLUMNS] + [_row(flight, counts[flight["name"]]) for flight in found]
    widths = [max(len(row[column]) for row in rows) for column in range(len(COLUMNS))]
    text = "".join("  ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip() + "\n" for row in rows)
    return to_stdout(lambda out: out.write(text), PROGRAM)


def _row(flight: dict[str, Any], counts: dict[str, int]) -> tuple[str, ...]:
    where = flight["position"]
    position = "-"
    if where is not None:
        position = f"{where['latitude']:.4f},{where['longitude']:.4f}"
        if where.get("altitude") is not None:
            position += f" {where['altitude']:.0f} m"
    return (shown(flight["name"]), shown(flight["format"]), _time(flight["launch"]), _time(flight["end"]),
            _time(flight["last_heard"]), str(counts.get(STATUSES[0], 0)), str(counts.get(STATUSES[1], 0)),
            position)


def _time(seconds: Optional[float]) -> str:
    return "-" if seconds is None else iso_time(seconds)

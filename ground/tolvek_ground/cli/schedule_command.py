# SPDX-License-Identifier: MIT
"""The ``schedule`` subcommand: when a schema's next records start and when
each of their frames is sent, by the rules the tracker's generated header
and the ground station share."""

from __future__ import annotations

import argparse
import json
import math
import sys
import time
from typing import TextIO

from ..records.schedule import TIME_END_MS, Schedule
from ..times import iso_time
from .errors import BadInput
from .options import bounded_integer, load_schema, parse_time
from .output import standard_output, to_stdout

PROGRAM = "tolvek-ground"


def _shown_time(seconds: float) -> str:
    """ISO 8601 where the calendar reaches, else the number given."""
    return iso_time(seconds) if 0 <= seconds < TIME_END_MS // 1000 else f"{seconds:.15g}"


def _schedule(args: argparse.Namespace) -> int:
    schema = load_schema(args.schema)
    schedule = Schedule.of(schema)
    start = time.time() if args.from_time is None else args.from_time
    ms = math.floor(start * 1000)
    last = schedule.start(schedule.last_start)
    if ms < 0:
        raise BadInput(f"--from: {_shown_time(start)} is before 1970, where the tracker's time begins")
    if ms > last.send_ms[0]:
        raise BadInput(f"--from: no record starts at or after {_shown_time(start)} within the tracker's 32-bit "
                       f"time (until {iso_time(TIME_END_MS // 1000)}): the last starts at "
                       f"{iso_time(schedule.start_ms(last.slot) / 1000)}")
    standard_output()
    starts = schedule.starts(ms)
    written = 0

    def write(out: TextIO) -> None:
        nonlocal written
        for _, record in zip(range(args.count), starts):
            if args.output == "jsonl":
                out.write(json.dumps({
                    "start": iso_time(schedule.start_ms(record.slot) / 1000), "slot": record.slot,
                    "frames": [{"frame": i, "slot": slot, "send": iso_time(ms / 1000)}
                               for i, (slot, ms) in enumerate(zip(record.frame_slots, record.send_ms))]}) + "\n")
            else:
                out.write("\t".join([iso_time(schedule.start_ms(record.slot) / 1000)]
                                    + [iso_time(ms / 1000) for ms in record.send_ms]) + "\n")
            written += 1

    status = to_stdout(write, PROGRAM)
    if status == 0 and written < args.count:
        print(f"{PROGRAM}: schedule: {written} of {args.count} starts: the last start whose frames all lie within "
              f"the tracker's 32-bit time is {iso_time(schedule.start_ms(last.slot) / 1000)}", file=sys.stderr)
    return status


def register(subparsers: argparse._SubParsersAction) -> None:
    """Adds ``schedule`` to the program."""
    parser = subparsers.add_parser("schedule", help="print the next record starts and each frame's send time")
    parser.add_argument("--schema", required=True, help="the record's schema (JSON file)")
    parser.add_argument("--from", dest="from_time", type=parse_time,
                        help="the first start at or after this time: ISO 8601 or Unix seconds (default: now)")
    parser.add_argument("--count", type=bounded_integer(1, 1_000_000), default=10,
                        help="how many record starts (default 10)")
    parser.add_argument("--output", choices=("text", "jsonl"), default="text",
                        help="a tab-separated line a record (the start, then each frame's send time), or JSON lines")
    parser.set_defaults(run=_schedule)

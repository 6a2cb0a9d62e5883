#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times making each window's records from a database ``ingest`` wrote.

Reads the frames of every window of a flight as the station does (each
window's and both its neighbours', ``windows.frame_slots``), then times
``assemble`` on them alone, window after window in one process, the best of
--repeat (the readings a search keeps from one window to the next are
dropped before each run). Prints seconds a window, reading the frames
(once) and making the records, and a digest of every record made, so two
builds can be told to make the same records:

    PYTHONPATH=build/default/python python3 bench/assembly_speed.py --db station.db [--flight NAME]
"""

from __future__ import annotations

import argparse
import dataclasses
import hashlib
import json
import sys
import time

from tolvek_ground.assemble import DEFAULT_TOLERANCES, assemble
from tolvek_ground.assemble import search
from tolvek_ground.records import Schema
from tolvek_ground.station.store import Store, frames_of_rows
from tolvek_ground.station.windows import frame_slots, record_row, window_slots


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--db", required=True, help="a database `tolvek-ground ingest` wrote")
    parser.add_argument("--flight", help="the flight whose windows are made (default: the first)")
    parser.add_argument("--repeat", type=int, default=3, help="timed runs, the best counts (default %(default)s)")
    args = parser.parse_args()
    with Store(args.db, read_only=True) as store:
        flights = store.flights(args.flight)
        if not flights:
            print(f"assembly_speed: no flight {args.flight!r} in {args.db}" if args.flight else
                  f"assembly_speed: no flight in {args.db}", file=sys.stderr)
            return 2
        schema = Schema.from_dict(flights[0].definition)
        slots = window_slots(schema)
        held = {row[0] // slots for row in store.execute("SELECT slot FROM frames WHERE schema = ?",
                                                         (schema.flight_name,))}
        windows = sorted({window + step for window in held for step in (-1, 0, 1)})
        frames = []
        began = time.perf_counter()
        for window in windows:
            span = frame_slots(window, slots)
            frames.append(frames_of_rows(store.frame_rows_between(schema.flight_name, span.start, span.stop - 1)))
        read = time.perf_counter() - began
    best = float("inf")
    for _ in range(max(1, args.repeat)):
        getattr(search, "_kept", {}).clear()  # so that each run reads every combination anew
        began = time.perf_counter()
        made = [assemble(window_frames, schema, DEFAULT_TOLERANCES) for window_frames in frames]
        best = min(best, time.perf_counter() - began)
    digest = hashlib.sha256()
    records = 0
    for window, records_made in zip(windows, made):
        for record in records_made:
            row = dataclasses.asdict(record_row(record, schema))
            digest.update(json.dumps([window, row], sort_keys=True).encode())
            records += 1
    print(f"{schema.flight_name}: {len(windows)} windows, {sum(map(len, frames))} frames made from "
          f"(a frame in each window it is among), {records} records")
    print(f"reading the frames: {read:.3f} s, {1000 * read / max(1, len(windows)):.1f} ms a window")
    print(f"making the records: {best:.3f} s, {1000 * best / max(1, len(windows)):.1f} ms a window "
          f"(best of {max(1, args.repeat)})")
    print(f"records digest {digest.hexdigest()[:16]}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The archive query's frame check in the server against fetching every row.

Starts a private ClickHouse server (as the archive tests do), loads a table
shaped like wspr.rx with synthetic spots from make_spots.py, then fetches the
span of those spots twice through the same windowed fetcher: once with the
frame check in the SQL, once every row, which Python then filters with the
station's own check. Prints time, requests, rows and bytes side by side.

    PYTHONPATH=build/default/python python3 bench/archive_query.py [--spots 10000000]
"""

from __future__ import annotations

import argparse
import os
import sys
import tempfile
import time
from typing import Optional

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "ground", "archive"))

import make_spots  # noqa: E402
from local_clickhouse import LocalClickHouse  # noqa: E402
from tolvek_ground.archive import fetch as archive_fetch  # noqa: E402
from tolvek_ground.assemble import candidate_frames  # noqa: E402
from tolvek_ground.records import Schema  # noqa: E402
from tolvek_ground.spots import open_spots  # noqa: E402

SCHEMA = os.path.join(HERE, "..", "examples", "tracker.json")


def accepted(path: str, schema: Schema) -> tuple[int, int]:
    """(spots read, spots the station's frame check accepts) of a result file."""
    spots = frames = 0
    with open_spots(path, "clickhouse-tsv") as reader:
        for spot in reader:
            spots += 1
            if candidate_frames([spot], schema):
                frames += 1
    return spots, frames


def run(server: LocalClickHouse, folder: str, since: int, until: int, schema: Schema, frames_only: bool,
        limit: int, window: int) -> dict:
    fetcher = archive_fetch.Fetcher(url=server.url, table="wspr.rx", band=14, limit=limit, window_seconds=window,
                                    pause_seconds=0.0, frames_only=frames_only)
    path = os.path.join(folder, "pushed.tsv" if frames_only else "every.tsv")
    start = time.perf_counter()
    with open(path, "wb") as out:
        stats = fetcher.fetch(since, until, out)
    fetched = time.perf_counter()
    spots, frames = accepted(path, schema)
    done = time.perf_counter()
    os.unlink(path)
    return {"requests": stats.requests, "windows split": stats.splits, "rows transferred": stats.rows,
            "bytes transferred": stats.bytes, "fetch s": fetched - start, "Python check s": done - fetched,
            "total s": done - start, "spots read": spots, "frames accepted": frames}


def main(argv: Optional[list[str]] = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--spots", type=int, default=10_000_000)
    parser.add_argument("--repeat", type=int, default=3, help="runs of each, the best shown (default %(default)s)")
    args = parser.parse_args(argv)
    schema = Schema.load(SCHEMA)
    with LocalClickHouse() as server, tempfile.TemporaryDirectory() as folder:
        print(f"ClickHouse {server.query('SELECT version()').decode().strip()} at {server.url}", file=sys.stderr)
        server.create_rx()
        path = os.path.join(folder, "spots.tsv")
        began = time.perf_counter()
        count = make_spots.make(SCHEMA, args.spots, path, "clickhouse-tsv", seed=1)
        print(f"generated {count} spots in {time.perf_counter() - began:.0f} s", file=sys.stderr)
        began = time.perf_counter()
        server.load("wspr.rx", path)
        os.unlink(path)
        server.execute("OPTIMIZE TABLE wspr.rx FINAL")
        print(f"loaded in {time.perf_counter() - began:.0f} s", file=sys.stderr)
        span = server.query("SELECT toUnixTimestamp(min(time)), toUnixTimestamp(max(time)) + 1, count() "
                            "FROM wspr.rx FORMAT TSV").decode().split()
        since, until, rows = int(span[0]), int(span[1]), int(span[2])
        results = {}
        # The pushed-down query with the command's defaults; every row in
        # windows of 20 minutes (about 50 000 spots), under a 100 000 limit.
        for name, frames_only, limit, window in (("pushed down", True, archive_fetch.DEFAULT_LIMIT,
                                                  archive_fetch.DEFAULT_WINDOW_SECONDS),
                                                 ("every row + Python", False, 100_000, 1200)):
            best = None
            for _ in range(args.repeat):
                result = run(server, folder, since, until, schema, frames_only, limit, window)
                if best is None or result["total s"] < best["total s"]:
                    best = result
            results[name] = best
    print(f"{rows} spots in {until - since} s of band 14, best of {args.repeat}")
    names = list(results)
    print(f"{'':22}" + "".join(f"{name:>22}" for name in names))
    for key in results[names[0]]:
        values = [results[name][key] for name in names]
        text = [f"{v:.2f}" if isinstance(v, float) else str(v) for v in values]
        print(f"{key:22}" + "".join(f"{t:>22}" for t in text))
    pushed, every = results["pushed down"], results["every row + Python"]
    print(f"{'ratio (every / pushed)':22}{'':>22}{every['total s'] / pushed['total s']:>21.1f}x")
    return 0 if pushed["frames accepted"] == every["frames accepted"] == pushed["rows transferred"] else 1


if __name__ == "__main__":
    sys.exit(main())

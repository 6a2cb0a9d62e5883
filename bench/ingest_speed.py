#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times ``tolvek-ground ingest`` against only reading the same file.

Writes a synthetic wsprnet CSV (``make_spots.py``), then, in one run and
side by side, reads it with Python's ``csv`` module in a child process and
ingests it end to end into a fresh database in another, and prints both
times and their ratio (the target: at most 3). Then it ingests files of each
size given to --memory and prints the peak resident memory of the ingesting
process (the target: under 200 MB, and not growing with the file).

    PYTHONPATH=build/default/python python3 bench/ingest_speed.py
    PYTHONPATH=build/default/python python3 bench/ingest_speed.py --spots 200000 --memory 200000,1000000
"""

from __future__ import annotations

import argparse
import os
import subprocess
import sys
import tempfile
import time
from typing import Optional

import make_spots

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_SCHEMA = os.path.join(HERE, "..", "examples", "tracker.json")

READ_ONLY = """
import csv, sys
rows = 0
with open(sys.argv[1], newline="") as source:
    for row in csv.reader(source):
        rows += 1
print(rows)
"""


def run_child(command: list[str]) -> tuple[float, int, str]:
    """Wall-clock seconds, peak resident KiB and standard error of a child."""
    started = time.perf_counter()
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    # Read stderr while it runs so that a full pipe never stalls it.
    stderr = child.stderr.read() if child.stderr is not None else b""
    _, status, usage = os.wait4(child.pid, 0)
    seconds = time.perf_counter() - started
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit(f"ingest_speed.py: {' '.join(command)} failed ({child.returncode}):\n{stderr.decode(errors='replace')}")
    return seconds, usage.ru_maxrss, stderr.decode(errors="replace")


def ingest_command(schema: str, database: str, spots: str) -> list[str]:
    return [sys.executable, "-m", "tolvek_ground", "ingest", "--schema", schema, "--db", database, spots]


def make(schema: str, spots: int, folder: str, seed: int) -> str:
    path = os.path.join(folder, f"wsprnet-{spots}.csv")
    started = time.perf_counter()
    count = make_spots.make(schema, spots, path, "wsprnet", seed=seed)
    print(f"wrote {count} spots ({os.path.getsize(path) / 1e6:.0f} MB) in {time.perf_counter() - started:.1f} s",
          file=sys.stderr)
    return path


def fresh_database(folder: str) -> str:
    path = os.path.join(folder, "station.db")
    for suffix in ("", "-wal", "-shm"):
        if os.path.exists(path + suffix):
            os.unlink(path + suffix)
    return path


def main(argv: Optional[list[str]] = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--schema", default=DEFAULT_SCHEMA)
    parser.add_argument("--spots", type=int, default=1_000_000, help="spots of the timed file (default %(default)s)")
    parser.add_argument("--repeat", type=int, default=3, help="timed runs of each, the best counts (default %(default)s)")
    parser.add_argument("--memory", default="1000000,5000000",
                        help="comma-separated sizes whose peak memory is measured (default %(default)s)")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args(argv)
    sizes = [int(size) for size in args.memory.split(",") if size]

    with tempfile.TemporaryDirectory(prefix="ingest-speed-") as folder:
        files = {args.spots: make(args.schema, args.spots, folder, args.seed)}
        path = files[args.spots]
        reads, ingests = [], []
        summary = ""
        for _ in range(args.repeat):
            reads.append(run_child([sys.executable, "-c", READ_ONLY, path])[0])
            seconds, _, summary = run_child(ingest_command(args.schema, fresh_database(folder), path))
            ingests.append(seconds)
        read, ingest = min(reads), min(ingests)
        print(summary.rstrip())
        print(f"{'spots':>10} {'csv read s':>11} {'ingest s':>9} {'ratio':>6}   (best of {args.repeat}; target ratio <= 3)")
        print(f"{args.spots:>10} {read:>11.2f} {ingest:>9.2f} {ingest / read:>6.2f}")

        print(f"{'spots':>10} {'peak MB':>8} {'ingest s':>9}   (target peak < 200 MB, not growing)")
        for size in sizes:
            if size not in files:
                # One big file at a time keeps the temporary folder small.
                for other in [s for s in files if s != args.spots]:
                    os.unlink(files.pop(other))
                files[size] = make(args.schema, size, folder, args.seed)
            seconds, peak_kib, _ = run_child(ingest_command(args.schema, fresh_database(folder), files[size]))
            print(f"{size:>10} {peak_kib / 1024:>8.1f} {seconds:>9.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

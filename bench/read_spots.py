#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Reading a wsprnet archive with open_spots, side by side with csv.reader.

Makes a synthetic archive of N lines (or reads the one given) and times, in one
run: iterating it with csv.reader alone; open_spots with a keep that refuses
ordinary call signs (the fast path); open_spots building every Spot. Prints the
times and their ratios to the csv.reader baseline (targets: 1.5x with keep,
2.5x without), and the process's peak memory. Each time is the best of a few
runs.
"""
from __future__ import annotations

import argparse
import csv
import os
import random
import resource
import sys
import tempfile
import time


def make_archive(path: str, lines: int, seed: int = 1) -> None:
    rng = random.Random(seed)
    calls = [f"{rng.choice('KWN')}{rng.choice('ABCDEFGHIJ')}{rng.randrange(10)}"
             f"{''.join(rng.choice('ABCDEFGHIJKLMNOPQRSTUVWXYZ') for _ in range(3))}"
             for _ in range(5000)]
    telemetry = [f"{rng.choice('01Q')}{rng.choice('ABCDEFGHIJ')}{rng.randrange(10)}"
                 f"{''.join(rng.choice('ABCDEFGHIJKLMNOPQRSTUVWXYZ') for _ in range(3))}"
                 for _ in range(500)]
    t0 = 1700000000 - 1700000000 % 120
    with open(path, "w", newline="") as out:
        for i in range(lines):
            call = rng.choice(telemetry) if rng.random() < 0.05 else rng.choice(calls)
            out.write(f"{3000000000 + i},{t0 + 120 * (i // 2000)},{rng.choice(calls)},FN42ab,"
                      f"{rng.randrange(-30, 10)},14.{rng.randrange(95600, 97200):06d},{call},EM10,"
                      f"{rng.choice((23, 30, 37))},0,{rng.randrange(20000)},{rng.randrange(360)},14,2.6.1,1\n")


def best_of(runs: int, work) -> float:
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        work()
        best = min(best, time.perf_counter() - start)
    return best


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("file", nargs="?", help="a wsprnet CSV to read (default: make one)")
    parser.add_argument("--lines", type=int, default=1_000_000)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()

    from tolvek_ground.spots import QuickFilter, open_spots

    tmp = None
    path = args.file
    if path is None:
        tmp = tempfile.NamedTemporaryFile(suffix=".csv", delete=False)
        tmp.close()
        path = tmp.name
        print(f"making {args.lines} lines ...", file=sys.stderr)
        make_archive(path, args.lines)
    try:
        def baseline() -> None:
            with open(path, newline="") as f:
                for _ in csv.reader(f):
                    pass

        def refuse_ordinary(call: str) -> bool:
            return call[:1] in "01Q"

        counts = {}

        def read(keep) -> None:
            with open_spots(path, keep=keep) as f:
                built = sum(1 for _ in f)
            counts[keep is None] = (f.stats.lines, f.stats.spots, built, sum(f.stats.skipped.values()))

        base = best_of(args.runs, baseline)
        fast = best_of(args.runs, lambda: read(QuickFilter(None, refuse_ordinary)))
        full = best_of(args.runs, lambda: read(None))
        print(f"file: {os.path.getsize(path)} bytes")
        print(f"{'':24}{'seconds':>9}{'ratio':>8}{'target':>8}   lines/spots/built/skipped")
        print(f"{'csv.reader alone':24}{base:9.3f}{1:8.2f}")
        print(f"{'open_spots, keep':24}{fast:9.3f}{fast / base:8.2f}{1.5:8.1f}   {counts[False]}")
        print(f"{'open_spots, no keep':24}{full:9.3f}{full / base:8.2f}{2.5:8.1f}   {counts[True]}")
        # Streaming: the peak does not grow with the file (compare --lines).
        peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
        print(f"peak resident memory of this process: {peak:.1f} MB")
    finally:
        if tmp is not None:
            os.unlink(path)
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times the start-up of ``tolvek-ground``'s commands on a small file
against a bare interpreter.

Writes a station's day of ``ALL_WSPR.TXT`` (``make_spots.py --format
all-wspr``, about 3 300 lines) and runs, each in a child process through the
build's launcher, the median and the best of --repeat: ``ingest`` of the day
into a new database (removed before each run, outside the time) and of the
next day into a database holding the first (a copy, made before each run),
``decode`` of the day, ``records`` of the database and ``ingest --help``;
beside them the launcher's own interpreter running ``-c pass``, the
baseline. The byte code is compiled once, before the runs, as an installed
package has it (into a folder of its own: the build's is left as it is).
With --core N every run is pinned to that core (``taskset``). Also shown:
the modules each command imports and their import time as ``-X importtime``
counts it (its own cost included; the least of 3 runs). With --before
LAUNCHER another build's launcher (of an earlier commit, say) is run too,
its runs taken in turn with this one's, so that both meet the same load.

    PYTHONPATH=build/default/python python3 bench/start_up.py
    PYTHONPATH=build/default/python python3 bench/start_up.py --repeat 31 --core 3 --before /old/ground/tolvek-ground
"""

from __future__ import annotations

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from typing import Callable, Optional

import make_spots

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_SCHEMA = os.path.join(HERE, "..", "examples", "tracker.json")
DEFAULT_LAUNCHER = os.path.join(HERE, "..", "build", "default", "ground", "tolvek-ground")
#: About a station's day of ALL_WSPR.TXT: what one receiver hears of so many spots on the air.
DAY_SPOTS = 10_075
DAY = 86_400
#: What each command is allowed over a bare interpreter.
AIM_MS = 60.0


def interpreter_of(launcher: str) -> str:
    """The interpreter the launcher names on its first line."""
    with open(launcher, encoding="utf-8") as file:
        first = file.readline()
    if not first.startswith("#!"):
        raise SystemExit(f"{launcher}: names no interpreter")
    return first[2:].split()[0]


def timed(commands: list[list[str]], env: dict[str, str], repeat: int, before: Optional[Callable[[], None]]
          ) -> list[list[float]]:
    """Seconds of each of ``repeat`` runs of each command, the commands in
    turn, after one untimed run of each (which compiles the byte code)."""
    seconds: list[list[float]] = [[] for _ in commands]
    for at in range(repeat + 1):
        for command, each in zip(commands, seconds):
            if before is not None:
                before()
            start = time.perf_counter()
            result = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.PIPE, env=env, check=False)
            elapsed = time.perf_counter() - start
            if result.returncode != 0:
                raise SystemExit(f"{' '.join(command)}: status {result.returncode}\n{result.stderr.decode()}")
            if at:
                each.append(elapsed)
    return seconds


def imports(python: str, arguments: list[str], env: dict[str, str], before: Optional[Callable[[], None]]
            ) -> tuple[int, float]:
    """The modules the run imports and their time (ms) as -X importtime
    counts it, the least of 3 runs."""
    counts = []
    for _ in range(3):
        if before is not None:
            before()
        result = subprocess.run([python, "-X", "importtime", *arguments], stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env, check=True)
        rows = [line.split("|") for line in result.stderr.decode().splitlines() if line.startswith("import time:")]
        own = [int(row[0].split(":")[1]) for row in rows[1:]]      # the first is the header
        counts.append((len(own), sum(own) / 1000))
    return min(counts, key=lambda count: count[1])


def main(argv: Optional[list[str]] = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--launcher", default=DEFAULT_LAUNCHER, help="the tolvek-ground launcher of a build")
    parser.add_argument("--schema", default=DEFAULT_SCHEMA)
    parser.add_argument("--spots", type=int, default=DAY_SPOTS,
                        help="spots on the air the day's file is made of (default %(default)s)")
    parser.add_argument("--repeat", type=int, default=15, help="timed runs of each (default %(default)s)")
    parser.add_argument("--core", type=int, help="pin every run to this core")
    parser.add_argument("--before", metavar="LAUNCHER", help="another build's launcher, run in turn with this one")
    args = parser.parse_args(argv)
    launcher = os.path.abspath(args.launcher)
    python = interpreter_of(launcher)
    launchers = [launcher] + ([os.path.abspath(args.before)] if args.before else [])
    pinned = ["taskset", "-c", str(args.core)] if args.core is not None else []

    with tempfile.TemporaryDirectory() as folder:
        day = os.path.join(folder, "ALL_WSPR.TXT")
        make_spots.make(args.schema, args.spots, day, "all-wspr")
        next_day = os.path.join(folder, "next", "ALL_WSPR.TXT")
        os.mkdir(os.path.dirname(next_day))
        make_spots.make(args.schema, args.spots, next_day, "all-wspr", seed=2, start=make_spots.START_TIME + DAY)
        with open(day, "rb") as file:
            lines = sum(1 for _ in file)
        database = os.path.join(folder, "station.db")
        kept = os.path.join(folder, "kept.db")
        env = {name: value for name, value in os.environ.items() if name != "PYTHONDONTWRITEBYTECODE"}
        env["PYTHONPYCACHEPREFIX"] = os.path.join(folder, "bytecode")
        subprocess.run([launcher, "ingest", "--schema", args.schema, "--db", kept, day], env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)

        def new_database() -> None:
            for path in (database, database + "-wal", database + "-shm", database + "-journal"):
                if os.path.exists(path):
                    os.remove(path)

        def first_day_held() -> None:
            new_database()
            shutil.copyfile(kept, database)

        # Each run's name, its arguments after the launcher (None: the bare interpreter's), and what precedes it.
        runs: list[tuple[str, Optional[list[str]], Optional[Callable[[], None]]]] = [
            ("bare interpreter (-c pass)", None, None),
            ("ingest of the day, new database", ["ingest", "--schema", args.schema, "--db", database, day],
             new_database),
            ("ingest of the next day, the first held", ["ingest", "--schema", args.schema, "--db", database, next_day],
             first_day_held),
            ("decode of the day", ["decode", "--schema", args.schema, day], None),
            ("records", ["records", "--db", kept], None),
            ("ingest --help", ["ingest", "--help"], None),
        ]
        print(f"{python}, {lines} lines of ALL_WSPR.TXT, median and best of {args.repeat}"
              f"{f' on core {args.core}' if pinned else ''}; aim: {AIM_MS:.0f} ms over the bare interpreter")
        for at, each in enumerate(launchers):
            print(f"{'this build' if at == 0 else 'before'}: {each}")
        heading = f"{'median ms':>10} {'best ms':>8} {'over bare':>10} {'modules':>8} {'import ms':>10}"
        print(f"{'':38} {heading}" + (f"  | before: {heading}" if len(launchers) > 1 else ""))
        bare: Optional[float] = None
        for name, arguments, before in runs:
            commands = [["-c", "pass"]] if arguments is None else [[each, *arguments] for each in launchers]
            seconds = timed([[*pinned, python, *command] for command in commands], env, args.repeat, before)
            columns = []
            for command, each in zip(commands, seconds):
                median = statistics.median(each) * 1000
                count, import_ms = imports(python, command, env, before)
                over = "" if bare is None else f"{median - bare:.1f}"
                columns.append(f"{median:10.1f} {min(each) * 1000:8.1f} {over:>10} {count:8} {import_ms:10.1f}")
            if bare is None:
                bare = statistics.median(seconds[0]) * 1000
            print(f"{name:38} " + "  |        ".join(columns))
    return 0


if __name__ == "__main__":
    sys.exit(main())

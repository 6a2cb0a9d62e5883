#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times ``tolvek-ground ingest`` against decompressing and reading the same file.

Writes synthetic wsprnet archives (``make_spots.py``: late rows and the
candidate load as the archive has them) of each size, plain and gzip
(members compressed in parallel, as large archives are published), and
times side by side in one run, each in a child process and the best of
--repeat: the ingest into a fresh database; ``igzip -dc`` (ISA-L's, Debian's
``isal``) and ``zcat`` of the gzip file and ``cat`` of the plain one to
/dev/null, the plain one both in the page cache and evicted from it before
each run (cold); and reading it with Python's ``csv`` module. It prints
seconds, ns per row, the ratio to ``igzip -dc`` (gzip) or ``cat`` (plain,
cached or cold alike), and the peak memory of the ingesting process and of
it with its workers, and how many times windows were made against how many
windows there are (late rows make some again). The road before (every line
read in Python, records made in one process) is run once per size, and each
ingest's database is compared with its: every table, and ``records``.

With --cores 2,4,8 every figure is taken again on so many cores (``taskset``
to the first ones this process may use), baselines too; with --jobs 1,2 the
ingest also with each ``--jobs``, and with --threads 1,2 with each number of
the scan's threads (by default the library's choice).

With --flights 1,10,100 it also ingests each archive into databases with
so many flights registered (``flight add``: the schema, and copies of it
under flight keys of their own), side by side in one run, each with the
ratio to the first; with --flights-only those ingests alone.

With --files N it also ingests N different archives of the first size (seeds
1 ... N, one after the other in time, as months are) in one run, against ``igzip -dc`` of them one after the other and
the sum of ingesting each alone.

The library's scan alone (reading, inflating, deciding lines and finding the
receptions of frames, nothing stored), the floor of the ingest, is timed
beside it. With --stages it also times the stages between: the scan deciding
lines only, every kept spot read in Python, records made in this process
alone; the scan deciding the kept spots too, records still made here alone
(--jobs 1).

    PYTHONPATH=build/default/python python3 bench/ingest_speed.py
    PYTHONPATH=build/default/python python3 bench/ingest_speed.py --sizes 1000000 --stages
    PYTHONPATH=build/default/python python3 bench/ingest_speed.py --sizes 20000000 --cores 2,4,8,15 --jobs 1,2
    PYTHONPATH=build/default/python python3 bench/ingest_speed.py --sizes 10000000 --month --folder /big/disk
    PYTHONPATH=build/default/python python3 bench/ingest_speed.py --sizes 10000000 --flights 1,10,100 --repeat 1
    PYTHONPATH=build/default/python python3 bench/ingest_speed.py --month --sizes "" --flights 1,10,100 --flights-only
"""

from __future__ import annotations

import argparse
import concurrent.futures
import gzip
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from typing import Optional

import make_spots

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_SCHEMA = os.path.join(HERE, "..", "examples", "tracker.json")
MONTH = 100_000_000                           # spots in a month of the wsprnet archive
MEMBER_BYTES = 64 << 20                       # uncompressed bytes per gzip member

CSV_READ = """
import csv, gzip, sys
path = sys.argv[1]
rows = 0
with (gzip.open(path, "rt", newline="") if path.endswith(".gz") else open(path, newline="")) as source:
    for row in csv.reader(source):
        rows += 1
print(rows)
"""

# The library's scan alone: every step taken, nothing stored.
SCAN_ALONE = """
import sys
from framedecode import SpotScan
from tolvek_ground.records import Schema
schema = Schema.load(sys.argv[2])
with SpotScan(sys.argv[1], "wsprnet", schema.format, frames=True, slot_seconds=schema.slot_seconds) as scan:
    for _ in scan:
        pass
"""

# The command as users run it, but that TOLVEK_BENCH_THREADS sets the scan's
# threads, TOLVEK_BENCH_DECIDING_ONLY has the scan decide lines only (every
# kept spot read in Python), and the windows made are counted where this
# version of the station makes them or hands them to its workers, at exit on
# standard error (not where it makes them elsewhere).
INGEST = """
import atexit, collections, os, sys
import framedecode._scan
threads = os.environ.get("TOLVEK_BENCH_THREADS")
if threads:
    framedecode._scan.default_threads = lambda: int(threads)
if os.environ.get("TOLVEK_BENCH_DECIDING_ONLY"):
    from tolvek_ground.spots.opening import SpotFile
    SpotFile.frames = lambda self, slot_seconds: None
makes = collections.Counter()
def counted(function, at=1):
    def wrapper(*arguments, **named):
        makes[arguments[at]] += 1
        return function(*arguments, **named)
    return wrapper
try:
    from tolvek_ground.station import assembly, assembly_pool, pooled_assembly
    for module in (assembly, pooled_assembly):
        # A window made for all its flights at once counts once.
        name = "window_rows" if hasattr(module, "window_rows") else "records_of_window"
        setattr(module, name, counted(getattr(module, name), at=2))
    assembly_pool.AssemblyPool.make = counted(assembly_pool.AssemblyPool.make)
    atexit.register(lambda: print(f"window makes: {sum(makes.values())} of {len(makes)} windows", file=sys.stderr))
except (ImportError, AttributeError):
    try:
        from tolvek_ground.station import assembly_pool, parallel_assembly, pipeline
        for module in (pipeline, parallel_assembly):
            module.window_records = counted(module.window_records)
        assembly_pool.AssemblyPool.make = counted(assembly_pool.AssemblyPool.make)
        atexit.register(lambda: print(f"window makes: {sum(makes.values())} of {len(makes)} windows",
                                      file=sys.stderr))
    except (ImportError, AttributeError):
        pass
from tolvek_ground.cli import main
sys.argv[0] = "tolvek-ground"
sys.exit(main())
"""


def _pss_kib(pid: int) -> int:
    """A process's proportional share of resident memory: shared pages
    (those its workers share after a fork) counted once among them."""
    with open(f"/proc/{pid}/smaps_rollup") as rollup:
        for line in rollup:
            if line.startswith("Pss:"):
                return int(line.split()[1])
    return 0


def _high_water_kib(pid: int) -> int:
    """A process's peak resident memory since it started its program."""
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


class TreeMemory:
    """Samples a process's peak resident memory, and the memory of it and all
    its descendants (the sum of their PSS)."""

    def __init__(self, pid: int) -> None:
        self.pid = pid
        self.peak_kib = 0
        self.own_kib = 0
        self._done = threading.Event()
        self._thread = threading.Thread(target=self._sample, daemon=True)
        self._thread.start()

    def _sample(self) -> None:
        while not self._done.wait(0.05):
            parents: dict[int, int] = {}
            for entry in os.listdir("/proc"):
                if not entry.isdigit():
                    continue
                try:
                    with open(f"/proc/{entry}/stat") as stat:
                        parents[int(entry)] = int(stat.read().rsplit(")", 1)[1].split()[1])
                except (OSError, IndexError, ValueError):
                    continue
            try:
                self.own_kib = max(self.own_kib, _high_water_kib(self.pid))
            except OSError:
                pass
            tree = {self.pid}
            for _ in range(4):
                tree |= {pid for pid, parent in parents.items() if parent in tree}
            total = 0
            for pid in tree:
                try:
                    total += _pss_kib(pid)
                except OSError:
                    pass
            self.peak_kib = max(self.peak_kib, total)

    def stop(self) -> tuple[int, int]:
        self._done.set()
        self._thread.join()
        return self.own_kib, self.peak_kib


def evict(path: str) -> None:
    """The file's pages out of the page cache, so that the next read is
    from the disk (clean pages go at once; no privilege needed)."""
    with open(path, "rb") as source:
        os.fsync(source.fileno())
        os.posix_fadvise(source.fileno(), 0, 0, os.POSIX_FADV_DONTNEED)


# The cores this process may use, in order; a run on N cores is bound to the first N.
ALL_CORES = sorted(os.sched_getaffinity(0))
ON_CORES: list[str] = []                      # the taskset prefix of every child, set per core count


def run_child(command: list[str], env: Optional[dict] = None, stdout: object = subprocess.DEVNULL,
              tree: bool = False, cold: Optional[str] = None) -> tuple[float, int, int, str]:
    """Wall-clock seconds, peak resident KiB of the child (sampled with
    ``tree``, else from its rusage) and of it with its descendants, and its
    standard error; run on the cores chosen, the file ``cold`` evicted first."""
    if cold is not None:
        evict(cold)
    started = time.perf_counter()
    child = subprocess.Popen(ON_CORES + command, stdout=stdout, stderr=subprocess.PIPE,
                             env=None if env is None else {**os.environ, **env})
    memory = TreeMemory(child.pid) if tree else None
    # Read stderr while it runs so that a full pipe never stalls it.
    stderr = child.stderr.read() if child.stderr is not None else b""
    _, status, usage = os.wait4(child.pid, 0)
    seconds = time.perf_counter() - started
    own_kib, tree_kib = memory.stop() if memory is not None else (usage.ru_maxrss, 0)
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.exit(f"ingest_speed.py: {' '.join(command)} failed ({code}):\n{stderr.decode(errors='replace')}")
    return seconds, own_kib or usage.ru_maxrss, tree_kib, stderr.decode(errors="replace")


def best(repeat: int, command: list[str], **options: object) -> tuple[float, int, int, str]:
    runs = [run_child(command, **options) for _ in range(repeat)]  # type: ignore[arg-type]
    fastest = min(runs, key=lambda run: run[0])
    return fastest[0], max(run[1] for run in runs), max(run[2] for run in runs), fastest[3]


def fresh_database(folder: str, name: str) -> str:
    path = os.path.join(folder, name)
    for suffix in ("", "-wal", "-shm"):
        if os.path.exists(path + suffix):
            os.unlink(path + suffix)
    return path


def ingest_command(schema: str, database: str, spots: str, *options: str) -> list[str]:
    return [sys.executable, "-c", INGEST, "ingest", "--schema", schema, "--db", database, *options, spots]


def _compress(piece: bytes) -> bytes:
    return gzip.compress(piece, compresslevel=6, mtime=0)


def gzip_members(plain: str, path: str) -> None:
    """The file as gzip members of MEMBER_BYTES each (cut at line ends), compressed in parallel."""
    def pieces():
        with open(plain, "rb") as source:
            rest = b""
            while True:
                data = source.read(MEMBER_BYTES)
                if not data:
                    if rest:
                        yield rest
                    return
                data = rest + data
                cut = data.rfind(b"\n") + 1 or len(data)
                rest = data[cut:]
                yield data[:cut]

    workers = max(1, (os.cpu_count() or 2) - 1)
    with open(path, "wb") as out, concurrent.futures.ProcessPoolExecutor(workers) as pool:
        pending: list = []
        for piece in pieces():
            pending.append(pool.submit(_compress, piece))
            if len(pending) >= 2 * workers:
                out.write(pending.pop(0).result())
        for future in pending:
            out.write(future.result())


def archive_name(folder: str, spots: int, seed: int) -> str:
    return os.path.join(folder, f"wsprnet-{spots}-seed{seed}.csv")


def start_of(spots: int, seed: int) -> int:
    """Archives of other seeds follow each other in time, as months do."""
    return make_spots.START_TIME + (seed - 1) * (spots // 5000 + 30) * make_spots.SLOT_SECONDS


def make(schema: str, spots: int, folder: str, seed: int) -> tuple[str, str]:
    """The plain and gzip archive of so many spots, made unless the folder
    holds them; made by a child, so that this process stays small (a child's
    peak resident memory counts from its parent's as it forks)."""
    plain = archive_name(folder, spots, seed)
    gzipped = plain + ".gz"
    if os.path.exists(plain) and os.path.exists(gzipped):
        return plain, gzipped
    started = time.perf_counter()
    subprocess.run([sys.executable, os.path.abspath(__file__), "--make", str(spots), "--schema", schema,
                    "--seed", str(seed), "--folder", folder], check=True)
    print(f"wrote {spots} spots: {os.path.getsize(plain) / 1e6:.0f} MB, gzip {os.path.getsize(gzipped) / 1e6:.0f} MB, "
          f"in {time.perf_counter() - started:.0f} s", file=sys.stderr)
    return plain, gzipped


DIGEST = """
import hashlib, sqlite3, sys
digest = hashlib.sha256()
with sqlite3.connect(sys.argv[1]) as db:
    for table in ("source_progress", "frames", "spots", "dirty_windows"):
        for row in db.execute(f"SELECT * FROM {table} ORDER BY 1, 2"):
            digest.update(repr(row).encode())
    # Not the file's digest and size: the plain and the gzip file hold the same rows.
    for row in db.execute("SELECT id, kind FROM sources ORDER BY id"):
        digest.update(repr(row).encode())
print(digest.hexdigest())
"""


def dump(database: str) -> tuple[str, bytes]:
    """A digest of every table's rows, and the records as ``records`` prints
    them (a digest too), each taken by a child, so that this process stays small."""
    tables = subprocess.run([sys.executable, "-c", DIGEST, database], check=True, capture_output=True).stdout
    printed = subprocess.run(f"{sys.executable} -m tolvek_ground records --db {database} | sha256sum", shell=True,
                             check=True, capture_output=True).stdout
    return tables.decode().strip(), printed


def summary_line(stderr: str) -> str:
    return next((line for line in stderr.splitlines() if "sources," in line), stderr.strip())


def makes_line(stderr: str) -> str:
    """"2128 window makes for 1082 windows (1.97 each)", from the count at exit."""
    for line in stderr.splitlines():
        if line.startswith("window makes: "):
            made, _, windows = line[len("window makes: "):].partition(" of ")
            count = int(windows.split()[0])
            return f"{made} window makes for {count} windows ({int(made) / max(1, count):.2f} each)"
    return "window makes: not counted (this version of the station makes them elsewhere)"


class Table:
    """Rows of seconds, ns per row, the ratio to a baseline and memory."""

    def __init__(self, rows: int) -> None:
        self.rows = rows
        print(f"{'':44}{'seconds':>9}{'ns/row':>8}{'ratio':>7}{'peak MB':>9}{'with workers':>13}"
              "   (peak: RSS of the ingesting process; with workers: PSS of it and its workers)")

    def show(self, what: str, seconds: float, base: float, peak_kib: int = 0, tree_kib: int = 0) -> None:
        memory = f"{peak_kib / 1024:>9.0f}{tree_kib / 1024:>13.0f}" if peak_kib else ""  # MiB
        print(f"{what:44}{seconds:>9.2f}{seconds * 1e9 / self.rows:>8.0f}{seconds / base:>7.2f}{memory}", flush=True)


def reference(args: argparse.Namespace, rows: int, plain: str, gzipped: str, folder: str) -> dict:
    """The road before on the gzip file (on every core): its database's
    digest, which every ingest must match, and its times and summary."""
    database = fresh_database(folder, "before.db")
    count = 1 if rows > 10_000_000 else args.repeat
    runs = []
    for _ in range(count):
        fresh_database(folder, "before.db")
        runs.append(run_child(ingest_command(args.schema, database, gzipped, "--jobs", "1"),
                              env={"TOLVEK_GROUND_PURE_PYTHON": "1"}, tree=True))
    return {"digest": dump(database), "seconds": min(run[0] for run in runs),
            "memory": (max(run[1] for run in runs), max(run[2] for run in runs)), "summary": summary_line(runs[0][3]),
            "csv": {path: best(count, [sys.executable, "-c", CSV_READ, path])[0] for path in (gzipped, plain)}}


def measure(args: argparse.Namespace, rows: int, plain: str, gzipped: str, folder: str, repeat: int,
            before: dict, cores: Optional[int]) -> None:
    schema = args.schema
    where = f"on {cores} cores (taskset -c {','.join(map(str, ALL_CORES[:cores]))})" if cores else \
        f"on the {len(ALL_CORES)} cores this process may use"
    print(f"\n{rows} rows: plain {os.path.getsize(plain) / 1e6:.0f} MB, gzip {os.path.getsize(gzipped) / 1e6:.0f} MB, "
          f"{where} (best of {repeat})")
    table = Table(rows)
    variants: list[tuple[str, list[str], dict]] = [("ingest", [], {})]
    variants += [(f"ingest --jobs {jobs}", ["--jobs", str(jobs)], {}) for jobs in args.jobs]
    variants += [(f"ingest, {threads} scan threads", [], {"TOLVEK_BENCH_THREADS": str(threads)})
                 for threads in args.threads]
    variants += [(f"ingest --jobs {jobs}, {threads} scan threads", ["--jobs", str(jobs)],
                  {"TOLVEK_BENCH_THREADS": str(threads)}) for jobs in args.jobs for threads in args.threads]
    same = True
    summaries = set()
    readings = (("gzip", gzipped, None, (["igzip", "-dc"], ["zcat"])), ("plain", plain, None, (["cat"],)),
                ("plain, cold", plain, plain, (["cat"],)))
    for name, path, cold, tools in readings:
        times = {}
        for tool in tools:
            if tool[0] == "igzip" and shutil.which("igzip") is None:
                print("  igzip is missing (Debian's isal): ratios are to zcat")
                continue
            if tool[0] == "zcat" and cores:
                continue                                    # slow, and a ratio to nothing
            with open(os.devnull, "wb") as null:
                times[" ".join(tool)] = min(run_child(tool + [path], stdout=null, cold=cold)[0] for _ in range(repeat))
        base = times.get("igzip -dc", times.get("zcat", times.get("cat")))
        for tool, seconds in times.items():
            table.show(f"{name}: {tool}", seconds, base)
        if cold is None and not cores:
            table.show(f"{name}: Python csv", before["csv"][path], base)
        if name == "gzip":
            table.show("gzip: ingest, the road before (all cores)", before["seconds"], base, *before["memory"])

        def ingest(label: str, key: str, *options: str, env: Optional[dict] = None) -> str:
            database = fresh_database(folder, f"{key}.db")
            runs = []
            for _ in range(repeat):
                fresh_database(folder, f"{key}.db")
                runs.append(run_child(ingest_command(schema, database, path, *options), env=env, tree=True, cold=cold))
            table.show(f"{name}: {label}", min(run[0] for run in runs), base, max(run[1] for run in runs),
                       max(run[2] for run in runs))
            nonlocal same
            same = same and dump(database) == before["digest"]
            summaries.add(summary_line(runs[0][3]))
            return runs[0][3]

        if cold is None:
            table.show(f"{name}: the library's scan alone",
                       min(run_child([sys.executable, "-c", SCAN_ALONE, path, schema])[0] for _ in range(repeat)), base)
        if args.stages and cold is None:
            ingest("ingest, kept spots in Python", "deciding-only", "--jobs", "1",
                   env={"TOLVEK_BENCH_DECIDING_ONLY": "1"})
            ingest("ingest --jobs 1", "jobs-1", "--jobs", "1")
        for label, options, env in variants:
            stderr = ingest(label, "road", *options, env=env)
            print(f"  {makes_line(stderr)}")
    print(f"  {summary_line(stderr)}")
    print(f"  the same tables and records as the road before: {'yes' if same else 'NO'}"
          + ("" if summaries == {before["summary"]} else "; the summaries differ"))


def several(args: argparse.Namespace, rows: int, folder: str) -> None:
    """N archives in one ingest, against inflating them one after the other."""
    paths = [make(args.schema, rows, args.folder or folder, seed)[1] for seed in range(1, args.files + 1)]
    print(f"\n{args.files} different gzip archives of {rows} rows each (best of {args.repeat})")
    with open(os.devnull, "wb") as null:
        inflate = min(sum(run_child(["igzip", "-dc", path], stdout=null)[0] for path in paths)
                      for _ in range(args.repeat))
    alone = 0.0
    for path in paths:
        alone += min(run_child(ingest_command(args.schema, fresh_database(folder, "alone.db"), path))[0]
                     for _ in range(args.repeat))
    runs = [run_child(ingest_command(args.schema, fresh_database(folder, "several.db"), *paths[:1]) + paths[1:],
                      tree=True) for _ in range(args.repeat)]
    together = min(run[0] for run in runs)
    print(f"{'igzip -dc, one after the other':38}{inflate:>9.2f}")
    print(f"{'ingest of each alone, summed':38}{alone:>9.2f}{alone / inflate:>7.2f}")
    print(f"{'ingest of all in one run':38}{together:>9.2f}{together / inflate:>7.2f}"
          f"{max(run[1] for run in runs) / 1024:>9.0f}{max(run[2] for run in runs) / 1024:>13.0f}")


def flights(args: argparse.Namespace, rows: int, gzipped: str, folder: str, repeat: int) -> None:
    """The ingest of the gzip archive with 1, 10, 100 ... flights registered."""
    with open(args.schema, encoding="utf-8") as source:
        definition = json.load(source)
    print(f"\n{rows} rows, gzip, with flights registered (best of {repeat})")
    print(f"{'':44}{'seconds':>9}{'ns/row':>8}{'ratio':>7}{'peak MB':>9}{'with workers':>13}")
    first = None
    for count in args.flights:
        database = fresh_database(folder, "flights.db")
        schemas = [args.schema]
        for number in range(2, count + 1):
            schemas.append(os.path.join(folder, f"flight-{number}.json"))
            with open(schemas[-1], "w", encoding="utf-8") as out:
                json.dump({**definition, "flight": f"BENCH-{number}"}, out)
        runs = []
        for _ in range(repeat):
            fresh_database(folder, "flights.db")
            for schema in schemas:
                subprocess.run([sys.executable, "-m", "tolvek_ground", "flight", "add", "--db", database,
                                "--schema", schema], check=True, capture_output=True)
            runs.append(run_child([sys.executable, "-c", INGEST, "ingest", "--db", database, gzipped], tree=True))
        seconds = min(run[0] for run in runs)
        first = first or seconds
        print(f"{f'ingest, {count} flights':44}{seconds:>9.2f}{seconds * 1e9 / rows:>8.0f}{seconds / first:>7.2f}"
              f"{max(run[1] for run in runs) / 1024:>9.0f}{max(run[2] for run in runs) / 1024:>13.0f}", flush=True)
        print(f"  {makes_line(runs[0][3])}")


def _numbers(text: str) -> list[int]:
    try:
        numbers = [int(item) for item in text.split(",") if item]
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r}: not comma-separated numbers") from None
    if any(number < 1 for number in numbers):
        raise argparse.ArgumentTypeError(f"{text!r}: each at least 1")
    return numbers


def main(argv: Optional[list[str]] = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--schema", default=DEFAULT_SCHEMA)
    parser.add_argument("--sizes", default="1000000,10000000", help="comma-separated rows (default %(default)s)")
    parser.add_argument("--month", action="store_true", help=f"also a month's archive ({MONTH} rows)")
    parser.add_argument("--stages", action="store_true", help="also the stages between the road before and the road")
    parser.add_argument("--files", type=int, default=0, help="also so many archives of the first size in one run")
    parser.add_argument("--flights", type=_numbers, default=[],
                        help="comma-separated numbers of flights to ingest each archive with too")
    parser.add_argument("--flights-only", action="store_true",
                        help="with --flights: those ingests alone, without the baselines and the road before")
    parser.add_argument("--repeat", type=int, default=3, help="timed runs of each, the best counts (default %(default)s)")
    parser.add_argument("--folder", help="where the archives are kept, and made if missing (default: a temporary "
                                         "folder, removed at the end); a month takes 12 GB")
    parser.add_argument("--cores", type=_numbers, default=[],
                        help="comma-separated core counts to take every figure on too (taskset)")
    parser.add_argument("--jobs", type=_numbers, default=[], help="comma-separated --jobs to ingest with too")
    parser.add_argument("--threads", type=_numbers, default=[],
                        help="comma-separated numbers of the scan's threads to ingest with too")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--make", type=int, help=argparse.SUPPRESS)  # the child that writes the archives
    args = parser.parse_args(argv)
    if args.make is not None:
        plain = archive_name(args.folder, args.make, args.seed)
        make_spots.make(args.schema, args.make, plain, "wsprnet", seed=args.seed,
                        start=start_of(args.make, args.seed))
        gzip_members(plain, plain + ".gz")
        return 0
    sizes = [int(size) for size in args.sizes.split(",") if size] + ([MONTH] if args.month else [])

    if any(cores > len(ALL_CORES) for cores in args.cores):
        parser.error(f"--cores: this process may use {len(ALL_CORES)} cores")
    if args.cores and shutil.which("taskset") is None:
        parser.error("--cores needs taskset (util-linux)")
    if args.flights_only and not args.flights:
        parser.error("--flights-only needs --flights")

    if args.folder:
        os.makedirs(args.folder, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="ingest-speed-", dir=args.folder) as folder:
        for rows in sizes:
            plain, gzipped = make(args.schema, rows, args.folder or folder, args.seed)
            repeat = args.repeat if rows < MONTH else 1
            if not args.flights_only:
                before = reference(args, rows, plain, gzipped, folder)
                for cores in [None] + [count for count in args.cores if count != len(ALL_CORES)]:
                    ON_CORES[:] = [] if cores is None else ["taskset", "-c", ",".join(map(str, ALL_CORES[:cores]))]
                    measure(args, rows, plain, gzipped, folder, repeat, before, cores)
            ON_CORES[:] = []
            if args.flights:
                flights(args, rows, gzipped, folder, repeat)
            if args.folder is None:
                for path in (plain, gzipped):
                    os.unlink(path)
        if args.files:
            several(args, max(rows for rows in sizes if rows < MONTH), folder)
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What following costs the archive, and how soon a record follows its spot.

1. Cost: a private ClickHouse server (as the archive tests start it) holds a
   table with the public archive's layout (ReplacingMergeTree, a partition a
   month, sorted by receiver, band, time and id) and a month of synthetic
   spots, inserted a day at a time. The poll ``follow`` sends at the month's
   end (the last 32 minutes) is run for 1 and for 20 flights; the server's
   own query log gives the rows and bytes each read, beside the same query
   written so that no index can help (a plain scan of the table for the
   span) and the same query without its PREWHERE.
2. Latency: ``follow`` runs on the real clock (or ``--scale`` times as
   fast) against a server fed like the archive; the last frame of a record
   is inserted 20 to 40 s after its slot ends, and the time from its
   insertion to its record printed is measured, beside the poll delay (the
   poll moment after the slot's end).

    PYTHONPATH=build/default/python python3 bench/archive_follow.py [--rows 10000000] [--records 3]
"""

from __future__ import annotations

import argparse
import calendar
import json
import os
import random
import re
import subprocess
import sys
import tempfile
import threading
import time
from typing import Optional

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "ground", "archive"))

from follow_feed import SLOT, Feeder, Plan, clock_option, flight_schemas  # noqa: E402
from local_clickhouse import CREATE_ARCHIVE_RX, LocalClickHouse  # noqa: E402
from tolvek_ground.archive import sql  # noqa: E402
from tolvek_ground.archive.follow import DELAY_SECONDS, JITTER_SECONDS, Clock  # noqa: E402
from tolvek_ground.archive.frame_slots import frame_slots  # noqa: E402
from tolvek_ground.records import Schema  # noqa: E402
from tolvek_ground.times import iso_time  # noqa: E402

MONTH_START = 1_798_761_600                   # 2027-01-01T00:00Z
DAY = 86_400
RECEIVERS = 3000


def load_month(server: LocalClickHouse, rows: int) -> tuple[int, int]:
    """A month of spots, a day an INSERT, in the server itself: receivers of
    every size (a few heard thousands of spots a day, most a few), ordinary
    call signs, 600-channel look-alikes, and our frames' shapes."""
    per_day = rows // 30
    for day in range(30):
        start = MONTH_START + day * DAY
        server.execute(
            "INSERT INTO wspr.rx SELECT "
            f"number + {day * per_day} AS id, toDateTime({start} + intDiv(number * {DAY}, {per_day})) AS time, "
            "toInt16(arrayElement([14, 7, 10, 18, 21, 28], 1 + number % 6)) AS band, "
            # Receiver sizes by a power law: receiver k hears about 1/k of the spots.
            f"concat('RX', toString(toUInt32(exp(log({RECEIVERS}) * ((number * 2654435761) % 1000003) / 1000003)))) "
            "AS rx_sign, 0, 0, 'JO50', "
            "multiIf(number % 50 = 0, concat(arrayElement(['0', '1', 'Q'], 1 + number % 3), "
            "toString(10 + number % 90), "
            "'ABC'), number % 7 = 0, concat('Q', toString(number % 10), toString(number % 9), 'XYZ'), "
            "concat('W', toString(number % 10), 'AB', toString(number % 97))) AS tx_sign, 0, 0, "
            "concat('FN', toString(10 + number % 90)) AS tx_loc, 1000, 90, 270, "
            "toUInt64(14097000 + number % 200) AS frequency, "
            "toInt8(arrayElement([23, 27, 30, 33, 37], 1 + number % 5)), "
            "toInt8(-20 + number % 30), toInt8(0), '2.6.1', toInt8(0) "
            f"FROM system.numbers LIMIT {per_day}")
    return count_rows(server)


def merge_month(server: LocalClickHouse) -> None:
    """The month merged into one part, as the archive's merges leave an old
    month: the worst case for a poll, only the sort order left to skip by.
    (An OPTIMIZE while background merges run does nothing: so again.)"""
    for _ in range(60):
        server.execute("OPTIMIZE TABLE wspr.rx PARTITION 202701 FINAL")
        if count_rows(server)[1] == 1:
            return
        time.sleep(1)
    raise RuntimeError("the month would not merge into one part")


def count_rows(server: LocalClickHouse) -> tuple[int, int]:
    """The table's rows and active parts."""
    count = int(server.query("SELECT count() FROM wspr.rx").decode().strip())
    parts = int(server.query("SELECT count() FROM system.parts WHERE database = 'wspr' AND table = 'rx' "
                             "AND active").decode().strip())
    return count, parts


def logged(server: LocalClickHouse, marker: str) -> tuple[int, int, int]:
    """(rows read, bytes read, rows given) of the query holding ``marker``."""
    server.execute("SYSTEM FLUSH LOGS")
    text = server.query("SELECT read_rows, read_bytes, result_rows FROM system.query_log WHERE type = 2 AND "
                        f"position(query, '{marker}') > 0 AND position(query, 'query_log') = 0 "
                        "ORDER BY event_time DESC LIMIT 1 FORMAT TSV").decode().split()
    return int(text[0]), int(text[1]), int(text[2])


def schemas(count: int, folder: str) -> list[Schema]:
    """``count`` flights of the tracker's fields, starting in different slots."""
    base = Schema.load(flight_schemas(folder)[0])
    found = []
    for number in range(count):
        definition = dict(base.definition, name=f"flight_{number}", flight=f"VK3AB-{number}",
                          start_slots={"every": 5 * (1 + number % 3), "offset": number % 5})
        found.append(Schema.from_dict(definition))
    return found


def cost(server: LocalClickHouse, folder: str, run: int) -> list[tuple[str, int, int, int]]:
    """Each query's figures; ``run`` tells its log entries from those of runs before."""
    until = MONTH_START + 30 * DAY - 600
    since = until - 32 * 60
    results = []
    for label, flights in (("1 flight", 1), ("20 flights", 20)):
        slots = [frame_slots(schema) for schema in schemas(flights, folder)]
        text = sql.spots_query("wspr.rx", since, until, None, 50_000, slots=slots)
        marker = f"/* {label}, run {run} */"
        server.query(text.replace("SELECT", f"SELECT {marker}", 1))
        results.append((f"follow's poll, {label}", *logged(server, marker)))
    text = sql.spots_query("wspr.rx", since, until, 14, 50_000, slots=[frame_slots(schemas(1, folder)[0])])
    server.query(text.replace("SELECT", f"SELECT /* one band, run {run} */", 1))
    results.append(("follow's poll, 1 flight, --band 14", *logged(server, f"/* one band, run {run} */")))
    slots = [frame_slots(schema) for schema in schemas(1, folder)]
    text = sql.spots_query("wspr.rx", since, until, None, 50_000, slots=slots)
    no_prewhere = text.replace(" PREWHERE ", " WHERE ", 1).replace(f"toDateTime({until - 1}) WHERE ",
                                                                   f"toDateTime({until - 1}) AND ", 1)
    server.query(no_prewhere.replace("SELECT", f"SELECT /* no prewhere, run {run} */", 1))
    results.append(("the same, WHERE alone", *logged(server, f"/* no prewhere, run {run} */")))
    # The span as a test of every row: no partition, part or granule skipped.
    scan = text.replace(f"time >= toDateTime({since}) AND time <= toDateTime({until - 1})",
                        f"toUInt32(time) + 0 >= {since} AND toUInt32(time) + 0 <= {until - 1}")
    server.query(scan.replace("SELECT", f"SELECT /* plain scan, run {run} */", 1))
    results.append(("a plain scan of the span", *logged(server, f"/* plain scan, run {run} */")))
    return results


def latency(server: LocalClickHouse, folder: str, records: int, scale: float) -> list[tuple[float, float, float]]:
    """Of each record, in the follower's seconds: from its last frame's
    insertion to its print, from its last slot's end to its poll, and from
    the poll to the print."""
    # A record every 6 minutes, its frames in every slot.
    definition = dict(Schema.load(flight_schemas(folder)[0]).definition, name="latency",
                      start_slots={"every": 3, "offset": 0})
    path = os.path.join(folder, "latency.json")
    with open(path, "w", encoding="utf-8") as out:
        json.dump(definition, out)
    schema = Schema.load(path)
    clock = Clock(time.time(), time.time(), scale)
    now = clock.now()
    first = int(now // SLOT) + 1
    starts = [slot for slot in range(first, first + 10 * records) if slot % schema.start_every == schema.start_offset]
    starts = starts[:records]
    plan = Plan()
    rng = random.Random(3)
    inserted: dict[int, float] = {}                 # slot -> when its rows went in
    for slot in starts:
        plan.add_record(schema, slot, rng, {}, 1500.0)
    feeder = Feeder(server, plan)
    db = os.path.join(folder, "latency.db")
    process = subprocess.Popen([sys.executable, "-m", "tolvek_ground", "follow", "--db", db, "--schema", path,
                                "--url", server.url, *clock_option(clock)],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    printed: dict[str, float] = {}
    polls: list[float] = []                         # the moments it said it would ask at

    def read() -> None:
        assert process.stdout is not None
        for line in process.stdout:
            record = json.loads(line)
            if record["status"] == "complete":
                printed.setdefault(record["start"], clock.now())

    def read_errors() -> None:
        assert process.stderr is not None
        for line in process.stderr:
            found = re.search(r"waiting for (\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) UTC", line)
            if found:
                polls.append(calendar.timegm(time.strptime(found.group(1), "%Y-%m-%d %H:%M:%S")))

    for target in (read, read_errors):
        threading.Thread(target=target, daemon=True).start()
    last_slot = starts[-1] + (schema.frames_per_record - 1) * schema.interval_slots
    end = (last_slot + 1) * SLOT + DELAY_SECONDS + JITTER_SECONDS + 30
    while clock.now() < end:
        before = len(feeder.waiting)
        due = [row for row in feeder.waiting if row.arrives <= clock.now()]
        feeder.feed(clock.now())
        if len(feeder.waiting) < before:
            for row in due:
                slot = int(row.text.split("\t")[1]) // SLOT
                inserted[slot] = clock.now()
        time.sleep(0.02)
    process.terminate()
    process.wait(timeout=60)
    found = []
    for slot in starts:
        last = slot + (schema.frames_per_record - 1) * schema.interval_slots
        shown = printed.get(iso_time(slot * SLOT))
        if shown is None:
            found.append((float("nan"), float("nan"), float("nan")))
            continue
        # The poll that gave it: the last one due before it was printed.
        poll = max(moment for moment in polls if moment <= shown)
        found.append((shown - inserted[last], poll - (last + 1) * SLOT, shown - poll))
    return found


def main(argv: Optional[list[str]] = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rows", type=int, default=10_000_000, help="spots in the month (default %(default)s)")
    parser.add_argument("--records", type=int, default=3, help="records timed (default %(default)s; 0: the cost alone)")
    parser.add_argument("--scale", type=float, default=1.0,
                        help="the follower's clock runs this many times as fast (default %(default)s: real time)")
    args = parser.parse_args(argv)
    with LocalClickHouse() as server, tempfile.TemporaryDirectory() as folder:
        version = server.query("SELECT version()").decode().strip()
        server.create_rx(layout=CREATE_ARCHIVE_RX)
        began = time.perf_counter()
        count, parts = load_month(server, args.rows)
        print(f"ClickHouse {version}: {count} spots of a month in {parts} parts, loaded in "
              f"{time.perf_counter() - began:.0f} s", file=sys.stderr)
        for run, layout in enumerate(("as inserted, a part a day", "merged: the month one part")):
            if layout.startswith("merged"):
                merge_month(server)
            count, parts = count_rows(server)
            results = cost(server, folder, run)
            print(f"one poll, the last 32 minutes of a month of {count} spots in {parts} parts ({layout})")
            print(f"{'':34}{'rows read':>12}{'bytes read':>14}{'rows given':>12}")
            for label, rows, size, given in results:
                print(f"{label:34}{rows:>12}{size:>14}{given:>12}")
        if not args.records:
            return 0
        server.execute("TRUNCATE TABLE wspr.rx")
        timed = latency(server, folder, args.records, args.scale)
    print(f"\nfrom the last frame's insertion to its record printed (follower's seconds, clock x{args.scale:g}); "
          f"bound: the poll delay + 2 s")
    # The poll comes DELAY + up to JITTER seconds after the slot's end, the
    # insertion after that end: the print is due within the poll delay and 2 s.
    ok = bool(timed)
    for number, (took, delay, answer) in enumerate(timed):
        print(f"record {number}: printed {took:.1f} s after its last frame's insertion; the poll delay "
              f"{delay:.1f} s after its last slot's end, the print {answer / args.scale:.2f} s (real) after the "
              f"poll: {took:.1f} <= {delay:.1f} + 2")
        ok = ok and took <= delay + 2.0 * args.scale
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())

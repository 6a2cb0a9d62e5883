#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times the station's page on a 30-day flight: a record every ten minutes
(4 320 records), each frame heard by 8 receivers (about 100 000 spots).

Ingests the flight into a fresh database, starts ``tolvek-ground serve`` on
it, and prints, beside their baselines:

- the server's data for the whole flight (``/api/flight``, median of runs),
  beside reading the same records from the store and writing them as JSON
  Lines in this process, as ``records`` does (the target: under 200 ms);
- the page loaded and drawn in headless Chromium (navigation start to the
  flight drawn: map, plots, table), beside the same page on a span holding
  no records (the target: well under 2 s);
- a live change: a record ingested while the page is open, from the
  page's fetch of the flight to the change drawn, and the longest the
  page's main thread was held meanwhile (its long tasks), beside the same
  on a page whose span held no records (the target: under 100 ms).

Needs Debian's python3-aiohttp, python3-selenium, chromium and
chromium-driver, so the system's interpreter:

    PYTHONPATH=build/default/python /usr/bin/python3 bench/web_flight.py
"""

from __future__ import annotations

import argparse
import io
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "ground", "web"))

import framedecode  # noqa: E402
from browser import Browser  # noqa: E402
from tolvek_ground.export import write_records  # noqa: E402
from tolvek_ground.records import Schema  # noqa: E402
from tolvek_ground.station import Store  # noqa: E402

SCHEMA_PATH = os.path.join(HERE, "..", "examples", "tracker.json")
RECEIVERS = [(f"R{i}ABC", "JO62qm", (i - 4) * 0.3) for i in range(8)]


def first_slot(schema: Schema, days: int, end: float) -> int:
    slot = int(end // 120) - days * 144 * schema.start_every
    return slot - (slot - schema.start_offset) % schema.start_every


def record_lines(schema: Schema, slot: int, number: int) -> list[str]:
    """The spots of record ``number`` of the flight whose first record starts in ``slot``."""
    values = {"latitude_e4": 450_000 + (number % 2000) * 20, "longitude_e4": -1_790_000 + number * 80,
              "altitude_m": 12_000 + 20 * (number % 40), "temperature_c": -50 + number % 30,
              "voltage_mv": 3_300 + 50 * (number % 10), "speed_kmh": 60 + 2 * (number % 20),
              "satellites": number % 16, "gps_fix": number % 7 != 0, "phase": "float", "counter": number % 64}
    start = slot + number * schema.start_every
    lines = []
    for position, frame in enumerate(schema.encode(values)):
        callsign, locator, power = framedecode.wspr_message(frame)
        moment = (start + position) * 120
        for reporter, grid, error in RECEIVERS:
            lines.append(f"1,{moment},{reporter},{grid},-20,{(14_097_100 + error) / 1e6:.6f},{callsign},"
                         f"{locator},{power},0,5000,90,14,2.6.1,0")
    return lines


def flight_lines(schema: Schema, days: int, end: float) -> list[str]:
    slot = first_slot(schema, days, end)
    return [line for number in range(days * 144) for line in record_lines(schema, slot, number)]


def flight_database(folder: str, days: int = 30) -> str:
    """A database in ``folder`` holding the flight of ``days`` days, its last record an hour ago."""
    schema = Schema.load(SCHEMA_PATH)
    source = os.path.join(folder, "flight.csv")
    with open(source, "w") as out:
        out.writelines(line + "\n" for line in flight_lines(schema, days, time.time() - 3600))
    database = os.path.join(folder, "station.db")
    subprocess.run([sys.executable, "-m", "tolvek_ground", "ingest", "--schema", SCHEMA_PATH, "--db", database,
                    source], check=True, capture_output=True)
    return database


# Installed in the open page: when it asks for its flight, when it has
# drawn (the body's data-draws changes), and its main thread's long tasks.
WATCH = """
window.bench = {fetches: [], draws: [], long: []};
const fetchOriginal = window.fetch;
window.fetch = function (url, ...rest) {
  if (String(url).startsWith('/api/flight?')) window.bench.fetches.push(performance.now());
  return fetchOriginal.call(this, url, ...rest);
};
new MutationObserver(() => window.bench.draws.push(performance.now()))
  .observe(document.body, {attributes: true, attributeFilter: ['data-draws']});
new PerformanceObserver((list) => {
  for (const entry of list.getEntries()) window.bench.long.push([entry.startTime, entry.duration]);
}).observe({type: 'longtask'});
"""


def live_change(browser: Browser, url: str, ingest) -> tuple[float, float, float]:
    """Seconds from the page's fetch of its flight to the change drawn, of
    them the drawing itself (as the page says: NaN where it does not), and
    the longest task on its main thread meanwhile, for a record ``ingest``
    stores while the page is open."""
    browser.open(url, timeout=60)
    time.sleep(1.5)                    # the event stream opened, and anything it fetched then drawn
    browser.run(WATCH)
    ingest()
    browser.wait(lambda: browser.run("return window.bench.draws.length"), timeout=60, what="the change drawn")
    time.sleep(0.3)                    # a long task is reported once it has ended
    fetches, draws, tasks, drawing = browser.run("return [window.bench.fetches, window.bench.draws, window.bench.long,"
                                                 " document.body.dataset.drawMs]")
    fetched = max(moment for moment in fetches if moment <= draws[0])
    longest = max([duration for start, duration in tasks if start + duration >= fetched and start <= draws[0]],
                  default=0.0)
    return (draws[0] - fetched) / 1000, float(drawing or "nan") / 1000, longest / 1000


def median_seconds(work, runs: int) -> float:
    times = []
    for _ in range(runs):
        started = time.perf_counter()
        work()
        times.append(time.perf_counter() - started)
    return statistics.median(times)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--days", type=int, default=30)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--page", default="/flight/tracker", help="the flight's page on the server")
    args = parser.parse_args()
    schema = Schema.load(SCHEMA_PATH)
    with tempfile.TemporaryDirectory(prefix="tolvek-web-bench-") as folder:
        source = os.path.join(folder, "flight.csv")
        # The flight ends two hours ago: records of the live changes come after it.
        end = time.time() - 7200
        slot = first_slot(schema, args.days, end)
        lines = flight_lines(schema, args.days, end)
        with open(source, "w") as out:
            out.writelines(line + "\n" for line in lines)
        database = os.path.join(folder, "station.db")
        started = time.perf_counter()
        subprocess.run([sys.executable, "-m", "tolvek_ground", "ingest", "--schema", SCHEMA_PATH, "--db", database,
                        source], check=True, capture_output=True)
        print(f"flight: {args.days} days, {len(lines)} spots, ingested in {time.perf_counter() - started:.1f} s")
        with Store(database, read_only=True) as store:
            first, last, count = store.record_span(schema.name)
            print(f"database: {count} records")

            def records_lines() -> None:
                write_records(store.records(schema=schema.name, since=first), "jsonl",
                              [f.name for f in schema.fields], io.StringIO())
            baseline = median_seconds(records_lines, args.runs)

        server = subprocess.Popen([sys.executable, "-m", "tolvek_ground", "serve", "--db", database, "--port", "0"],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            url = server.stdout.readline().strip()
            span = f"?since={first:.0f}"

            def fetch() -> bytes:
                with urllib.request.urlopen(f"{url}api/flight{span}") as response:
                    return response.read()
            assert len(json.loads(fetch())["records"]) == count
            served = median_seconds(fetch, args.runs)
            print(f"server data, {count} records: {served * 1000:.0f} ms "
                  f"(baseline, the records read and written as JSON Lines: {baseline * 1000:.0f} ms; target < 200 ms)")

            page = f"{url}{args.page.lstrip('/')}"
            with Browser() as browser:
                def drawn(query: str, expected: int) -> float:
                    times = []
                    for _ in range(max(3, args.runs // 2)):
                        browser.open(f"{page}{query}", timeout=60)
                        assert browser.run("return Number(document.body.dataset.records)") == expected
                        times.append(float(browser.run("return document.body.dataset.drawnMs")) / 1000)
                    return statistics.median(times)
                empty = drawn(f"?since={last + 86_400:.0f}", 0)
                full = drawn(span, count)
                print(f"page loaded and drawn, {count} records: {full * 1000:.0f} ms "
                      f"(baseline, the page with no records: {empty * 1000:.0f} ms; target well under 2000 ms)")

                added = [count]

                def ingest() -> None:
                    more = os.path.join(folder, f"more-{added[0]}.csv")
                    with open(more, "w") as out:
                        out.writelines(line + "\n" for line in record_lines(schema, slot, added[0]))
                    subprocess.run([sys.executable, "-m", "tolvek_ground", "ingest", "--schema", SCHEMA_PATH,
                                    "--db", database, more], check=True, capture_output=True)
                    added[0] += 1

                def changes(query) -> list[float]:
                    found = [live_change(browser, f"{page}{query()}", ingest) for _ in range(max(3, args.runs // 2))]
                    return [statistics.median(figures) for figures in zip(*found)]
                # The page of an empty span (from the next record on) given its first record, and the whole flight's.
                empty_changes = changes(lambda: f"?since={(slot + added[0] * schema.start_every) * 120}")
                full_changes = changes(lambda: span)

            def shown(change: float, drawing: float, held: float) -> str:
                redraw = "" if drawing != drawing else f" (the redraw {drawing * 1000:.0f} ms)"
                return f"{change * 1000:.0f} ms from its fetch to drawn{redraw}, the main thread held {held * 1000:.0f} ms"
            print(f"a live change, {count} records: {shown(*full_changes)} (baseline, the page with no records: "
                  f"{shown(*empty_changes)}; target: the redraw under 100 ms)")
        finally:
            server.terminate()
            server.wait(timeout=30)
    return 0


if __name__ == "__main__":
    sys.exit(main())

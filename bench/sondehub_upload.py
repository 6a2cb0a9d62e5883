#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times ``upload sondehub`` on the 30-day flight of ``web_flight.py`` (4 320
records, each frame heard by 8 receivers: 34 560 packets):

- a dry run of the whole flight (every packet's JSON printed, nothing sent);
- a run with nothing left to send, against SondeHub's stand-in on loopback
  (the tests' server), once every packet is remembered as taken.

The target: seconds, not the minutes a search of every frame for each
record took. Needs what ``web_flight.py`` needs, so the system's interpreter:

    PYTHONPATH=build/default/python /usr/bin/python3 bench/sondehub_upload.py
"""

from __future__ import annotations

import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "ground", "sondehub"))

from sondehub_server import SondeHubServer  # noqa: E402
from tolvek_ground.records import Schema  # noqa: E402
from tolvek_ground.station import Store  # noqa: E402
from web_flight import SCHEMA_PATH, flight_database  # noqa: E402

PAYLOAD = "BENCH-1"


def timed(*args: str) -> tuple[float, subprocess.CompletedProcess]:
    started = time.perf_counter()
    done = subprocess.run([sys.executable, "-m", "tolvek_ground", *args], capture_output=True, text=True, check=True)
    return time.perf_counter() - started, done


def main() -> int:
    schema = Schema.load(SCHEMA_PATH)
    with tempfile.TemporaryDirectory(prefix="tolvek-upload-bench-") as folder:
        database = flight_database(folder)
        upload = ("upload", "sondehub", "--db", database, "--schema", schema.name, "--payload-callsign", PAYLOAD)
        seconds, done = timed(*upload, "--dry-run")
        print(f"dry run, 30 days: {seconds:.2f} s ({done.stderr.splitlines()[0]})")
        with Store(database) as store:
            rows = list(store.unsent_receptions(schema.name, schema.interval_slots, PAYLOAD))
            store.mark_sent(PAYLOAD, schema.name, [(row.slot, frames, reception[0]) for row, frames, receptions in rows
                                                   for reception in receptions], time.time())
        with SondeHubServer() as server:
            seconds, done = timed(*upload, "--url", server.url)
            print(f"a run with nothing to send: {seconds:.2f} s, {len(server.requests)} requests "
                  f"({done.stderr.splitlines()[0]})")
    return 0


if __name__ == "__main__":
    sys.exit(main())

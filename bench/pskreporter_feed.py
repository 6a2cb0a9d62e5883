#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""``subscribe`` at PSK Reporter's peak rate, about 300 reports a second.

Starts a private mosquitto broker (as the tests do) and ``tolvek-ground
subscribe`` on it, lets it idle, then publishes reports laid out as PSK
Reporter's feed lays them out, all on FT4's topics (the whole feed's peak,
which is more than its FT4 share): ordinary stations' reports, a record of
the tracker every minute heard by 20 receivers, and a little junk. Prints,
beside their baselines: how many of the published reports it read (beside
those published), its memory (resident set, beside its own while idle)
sampled every second, and its processor time per thousand reports.

Needs Debian's mosquitto and python3-paho-mqtt, so the system's interpreter:

    PYTHONPATH=build/default/python /usr/bin/python3 bench/pskreporter_feed.py [--seconds 120] [--rate 300]
"""

from __future__ import annotations

import argparse
import json
import math
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "ground", "pskreporter"))

from local_mosquitto import Mosquitto, Publisher, report, topic_of  # noqa: E402
from tolvek_ground.records import Schema  # noqa: E402

SCHEMA = os.path.join(HERE, "..", "tests", "ground", "live", "ft4_tracker.json")
FT4_SLOT = 7.5
DIAL = 14_080_000
PAGE = os.sysconf("SC_PAGE_SIZE")
TICKS = os.sysconf("SC_CLK_TCK")


def rss_mb(pid: int) -> float:
    with open(f"/proc/{pid}/statm", encoding="ascii") as statm:
        return int(statm.read().split()[1]) * PAGE / 1e6


def cpu_seconds(pid: int) -> float:
    with open(f"/proc/{pid}/stat", encoding="ascii") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seconds", type=float, default=120.0, help="how long to publish (default %(default)s)")
    parser.add_argument("--rate", type=float, default=300.0, help="reports a second (default %(default)s)")
    args = parser.parse_args()
    schema = Schema.load(SCHEMA)
    folder = tempfile.mkdtemp(prefix="tolvek-bench-")
    database = os.path.join(folder, "station.db")
    with Mosquitto() as broker:
        run = subprocess.Popen([sys.executable, "-m", "tolvek_ground", "subscribe", "--schema", SCHEMA, "--db",
                                database, "--mqtt", f"127.0.0.1:{broker.port}"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        while "subscribed to" not in (line := run.stderr.readline()):
            if not line:
                raise SystemExit(f"subscribe did not start: {run.communicate()[1]}")
        time.sleep(3.0)
        idle_mb, idle_cpu = rss_mb(run.pid), cpu_seconds(run.pid)
        feed = Publisher(broker.port)
        published = records = 0
        samples = []
        started = time.monotonic()
        next_sample = started + 1.0
        counter = 0
        while (now := time.monotonic()) - started < args.seconds:
            due = int((now - started) * args.rate)
            while published < due:
                published += 1
                moment = time.time()
                slot = int(moment // FT4_SLOT) - 1
                sent = math.floor(slot * FT4_SLOT)
                if published % max(1, int(60 * args.rate)) == 1:
                    # A record of the tracker, heard by 20 receivers, in place of this report.
                    published -= 1
                    frames = schema.encode({"latitude_e4": 523460, "longitude_e4": -12340, "altitude_m": 12000,
                                            "temperature_c": -40, "voltage_mv": 3300, "counter": counter % 64})
                    counter += 1
                    records += 1
                    for position, frame in enumerate(frames):
                        for receiver in range(20):
                            message = report(frame, f"R{receiver}X", "JO62qm", DIAL + 1500, -10,
                                             sent + 7 + int(position * FT4_SLOT), sent=sent + int(position * FT4_SLOT))
                            feed.client.publish(topic_of(message), json.dumps(message))
                            published += 1
                elif published % 500 == 0:
                    feed.client.publish("pskr/filter/v2/20m/FT4/x/y/none/none/0/0", b"{not json")
                else:
                    message = report(f"CQ K{published % 5000}ABC", f"W{published % 300}AW", "FN31pr",
                                     DIAL + published % 2500, -(published % 25), sent + 7, sequence=published)
                    feed.client.publish(topic_of(message), json.dumps(message))
            if now >= next_sample:
                samples.append(rss_mb(run.pid))
                next_sample += 1.0
            time.sleep(0.002)
        elapsed = time.monotonic() - started
        time.sleep(3.0)
        busy_cpu = cpu_seconds(run.pid) - idle_cpu
        feed.close()
        run.send_signal(signal.SIGTERM)
        _, stderr = run.communicate(timeout=60)
    read = re.search(r"subscribe: (\d+) messages read", stderr)
    printed = re.search(r"records printed: (\d+) complete", stderr)
    print(f"published {published} reports in {elapsed:.1f} s ({published / elapsed:.0f} a second), "
          f"{records} records of the tracker among them")
    print(f"subscribe read {read.group(1) if read else '?'} of the {published} published, and printed "
          f"{printed.group(1) if printed else '?'} complete records of the {records}")
    print(f"memory (resident): idle {idle_mb:.1f} MB; while reading: median {sorted(samples)[len(samples) // 2]:.1f} MB, "
          f"highest {max(samples):.1f} MB, last {samples[-1]:.1f} MB ({len(samples)} samples, one a second)")
    print(f"processor: {busy_cpu:.1f} s for {published} reports, {1000 * busy_cpu / published:.2f} s per thousand "
          f"({100 * busy_cpu / elapsed:.0f}% of one core)")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A simulated week through ``tolvek-ground run``, fed as fast as it takes it.

Starts the service from a configuration of two flights (a WSPR one heard
in the station's ALL_WSPR.TXT, an FT4 one heard through PSK Reporter, a
private mosquitto standing in for its broker), with WSJT-X's UDP source,
the page, SondeHub uploads (to a stand-in) and alerts (to a webhook on
loopback). Then feeds a week of spots an hour at a time: the hour's lines
appended to ALL_WSPR.TXT (ordinary stations' decodes and the WSPR flight's
records, one every ten minutes) and its reports published (ordinary
stations', and the FT4 flight's records heard by several receivers), each
hour only once the service has stored the one before. A silence of half a
day in the middle gives alerts to send (a flight heard again; not a
silence, which is measured to the wall clock, and every hour of a week
replayed in minutes is long past by it). Prints the service's memory
(resident set) after each day beside its memory after the first hour, the
spots it took a second, and what it stored, uploaded and alerted beside
what was fed.

Needs Debian's mosquitto and python3-paho-mqtt, so the system's interpreter:

    PYTHONPATH=build/default/python /usr/bin/python3 bench/service_soak.py [--days 7] [--ordinary 100]
"""

from __future__ import annotations

import argparse
import collections
import json
import os
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(HERE, "..", "tests", "ground")
for folder in ("pskreporter", "sondehub", "alerts"):
    sys.path.insert(0, os.path.join(TESTS, folder))

import framedecode                                        # noqa: E402
from local_mosquitto import Mosquitto, Publisher, report, topic_of  # noqa: E402
from receivers import HookServer                          # noqa: E402
from sondehub_server import SondeHubServer                # noqa: E402
from tolvek_ground.alerts import SqliteMemory             # noqa: E402
from tolvek_ground.records import Schema                  # noqa: E402

WSPR_PATH = os.path.join(HERE, "..", "examples", "tracker.json")
FT4_PATH = os.path.join(TESTS, "sondehub", "ft4_tracker.json")
WSPR, FT4 = Schema.load(WSPR_PATH), Schema.load(FT4_PATH)
HOUR = 3600
RECORD_EVERY = 600
DIAL = 14_080_000
PAGE = os.sysconf("SC_PAGE_SIZE")


def rss_mb(pid: int) -> float:
    with open(f"/proc/{pid}/statm", encoding="ascii") as statm:
        return int(statm.read().split()[1]) * PAGE / 1e6


def free_port(kind: int = socket.SOCK_STREAM) -> int:
    with socket.socket(socket.AF_INET, kind) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wspr_line(moment: float, callsign: str, locator: str, power: int, snr: int, hertz: float) -> str:
    return (f"{time.strftime('%y%m%d %H%M', time.gmtime(moment))} {snr:3d} -18  0.3  {hertz / 1e6:.6f}  "
            f"{callsign} {locator} {power}          0     1   -3")


def hour_of_spots(start: int, counter: int, ordinary: int, silent: bool) -> tuple[list[str], list[dict], int, int]:
    """The ALL_WSPR.TXT lines and PSK Reporter reports of the hour from
    ``start``, and the FT4 and WSPR records among them."""
    lines: list[str] = []
    reports: list[dict] = []
    ft4 = wspr = 0
    for slot_start in range(start, start + HOUR, 120):
        for number in range(ordinary):
            lines.append(wspr_line(slot_start, f"K{number % 90}ABC", "FN42", 37, -(number % 25), 14_097_000 + number))
            reports.append(report(f"CQ W{number % 300}AW", f"R{number % 40}X", "FN31pr", DIAL + number, -12,
                                  slot_start + 7, sent=slot_start, sequence=number))
        if silent:
            continue
        values = {"latitude_e4": 523460 - (counter % 500) * 20, "longitude_e4": -12340 + (counter % 500) * 20,
                  "altitude_m": 12000, "temperature_c": -40, "voltage_mv": 3300, "counter": counter % 32}
        if (slot_start // 120 - WSPR.start_offset) % WSPR.start_every == 0:
            wspr += 1
            for position, frame in enumerate(WSPR.encode(dict(values, speed_kmh=50, satellites=9, gps_fix=True,
                                                              phase="float"))):
                callsign, locator, power = framedecode.wspr_message(frame)
                lines.append(wspr_line(slot_start + 120 * position * WSPR.interval_slots, callsign, locator, power,
                                       -20, 14_097_100))
        if slot_start % RECORD_EVERY == 0:
            ft4 += 1
            for position, frame in enumerate(FT4.encode(values)):
                sent = slot_start + int(7.5 * position)
                for receiver in range(5):
                    reports.append(report(frame, f"DL{receiver}ABC", "JO62qm", DIAL + 1500, -10, sent + 7, sent=sent))
        counter += 1
    return sorted(lines), reports, ft4, wspr


def stored(database: str) -> tuple[int, int]:
    """The lines of ALL_WSPR.TXT and the reports the service has stored."""
    try:
        with sqlite3.connect(f"file:{database}?mode=ro", uri=True, timeout=30) as db:
            folder = db.execute("SELECT coalesce(sum(m), 0) FROM (SELECT max(p.line) AS m FROM source_progress p "
                                "JOIN sources s ON s.id = p.source_id WHERE s.kind = 'all-wspr' "
                                "GROUP BY s.id)").fetchone()[0]
            mqtt = db.execute("SELECT coalesce(sum(p.line), 0) FROM source_progress p JOIN sources s "
                              "ON s.id = p.source_id WHERE s.kind = 'pskreporter-mqtt'").fetchone()[0]
    except sqlite3.Error:
        return 0, 0
    return int(folder), int(mqtt)


def caught_up(database: str, wanted: tuple[int, int], service: subprocess.Popen, stall_seconds: float = 30.0
              ) -> tuple[int, int]:
    """Waits until the service has stored what was fed; what it has, should
    it stop getting further for ``stall_seconds`` (reports the broker dropped)."""
    last, moved = stored(database), time.monotonic()
    while last != wanted:
        if service.poll() is not None:
            raise SystemExit(f"the service ended: {service.communicate()[1][-2000:]}")
        time.sleep(0.05)
        now = stored(database)
        if now != last:
            last, moved = now, time.monotonic()
        elif time.monotonic() - moved > stall_seconds:
            break
    return last


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--days", type=int, default=7, help="days simulated (default %(default)s)")
    parser.add_argument("--ordinary", type=int, default=100,
                        help="ordinary stations' spots a slot, in the file and the feed each (default %(default)s)")
    args = parser.parse_args()
    folder = tempfile.mkdtemp(prefix="tolvek-soak-")
    database = os.path.join(folder, "station.sqlite")
    spots = os.path.join(folder, "wsjtx")
    os.mkdir(spots)
    first = (int(time.time()) // HOUR - 24 * args.days - 1) * HOUR
    with SqliteMemory(os.path.join(folder, "station.alerts.sqlite")) as memory:
        memory.kept_since(first)
    with Mosquitto() as broker, SondeHubServer() as sondehub:
        hook = HookServer()
        config = os.path.join(folder, "station.toml")
        with open(config, "w", encoding="utf-8") as out:
            out.write(f"""database = "station.sqlite"
schemas = [{json.dumps(WSPR_PATH)}, {json.dumps(FT4_PATH)}]
[station]
call = "VK3ABC"
locator = "QF22lb"
[sources.wsjtx]
port = {free_port(socket.SOCK_DGRAM)}
[sources.pskreporter]
broker = "127.0.0.1:{broker.port}"
[[sources.folders]]
path = "wsjtx"
[page]
port = {free_port()}
[sondehub]
url = "{sondehub.url}"
every_seconds = 5
[sondehub.payloads]
ft4_tracker = "VK3ABC-FT4"
tracker = "VK3ABC-11"
[alerts.channels.hook]
type = "webhook"
url = "{hook.url}/events"
[[alerts.rules]]
kind = "first-heard"
[[alerts.rules]]
kind = "heard-again"
hours = 6
""")
        service = subprocess.Popen([sys.executable, "-m", "tolvek_ground", "run", "--config", config],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        while "pskreporter: running" not in (line := service.stderr.readline()):
            if not line:
                raise SystemExit(f"the service did not start: {service.communicate()[1]}")
        publisher = Publisher(broker.port)
        live = os.path.join(spots, "ALL_WSPR.TXT")
        lines_fed = reports_fed = ft4_records = wspr_records = counter = 0
        samples: list[tuple[int, float]] = []
        started = time.monotonic()
        hours = 24 * args.days
        for hour in range(hours):
            silent = hours // 2 <= hour < hours // 2 + 12
            lines, reports, ft4, wspr = hour_of_spots(first + hour * HOUR, counter, args.ordinary, silent)
            counter += HOUR // 120
            ft4_records += ft4
            wspr_records += wspr
            with open(live, "a", encoding="ascii") as out:
                out.write("".join(line + "\n" for line in lines))
            for message in reports:
                publisher.client.publish(topic_of(message), json.dumps(message))
            lines_fed += len(lines)
            reports_fed += len(reports)
            lines_fed, reports_fed = caught_up(database, (lines_fed, reports_fed), service)
            if hour == 0 or (hour + 1) % 24 == 0:
                samples.append((hour + 1, rss_mb(service.pid)))
        elapsed = time.monotonic() - started
        # The last rounds of uploads and alerts.
        deadline = time.monotonic() + 60
        while len(sondehub.packets) < 5 * ft4_records + wspr_records and time.monotonic() < deadline:
            time.sleep(0.5)
        time.sleep(3.0)
        publisher.close()
        service.send_signal(signal.SIGTERM)
        _, log = service.communicate(timeout=60)
        hook.close()
        packets = len(sondehub.packets)
        sent = [(p["payload_callsign"], p["datetime"], p["uploader_callsign"]) for p in sondehub.packets]
        alerted = [json.loads(request.body)["id"] for request in hook.requests]
    with sqlite3.connect(database) as db:
        complete = dict(db.execute("SELECT schema, count(*) FROM records WHERE status = 'complete' "
                                   "GROUP BY schema").fetchall())
    database_mb = os.path.getsize(database) / 1e6
    shutil.rmtree(folder)
    spots_fed = lines_fed + reports_fed
    print(f"fed {args.days} days: {lines_fed} lines of ALL_WSPR.TXT and {reports_fed} PSK Reporter reports taken in "
          f"{elapsed:.0f} s ({spots_fed / elapsed:.0f} spots a second), {ft4_records} FT4 and {wspr_records} WSPR "
          "records among them")
    baseline = samples[0][1]
    print(f"memory (resident): after the first hour {baseline:.1f} MB; the database at the end {database_mb:.1f} MB")
    for hour, mb in samples[1:]:
        print(f"  after day {hour // 24}: {mb:.1f} MB ({mb - baseline:+.1f} MB beside the first hour)")
    print(f"stored complete: {complete.get('ft4_tracker', 0)} FT4 records of {ft4_records}, "
          f"{complete.get('tracker', 0)} WSPR records of {wspr_records}")
    print(f"uploaded {packets} packets (the FT4 records by 5 receivers each, the WSPR ones by the station: "
          f"{5 * ft4_records + wspr_records} to send), {len(set(sent))} of them different; {len(alerted)} alerts "
          f"delivered, {len(set(alerted))} different")
    kinds = collections.Counter(identity.split(":")[0] for identity in alerted)
    print("alerts by kind: " + ", ".join(f"{count} {kind}" for kind, count in sorted(kinds.items())))
    print(f"the service's log: {len(log.splitlines())} lines, {log.count('warning:')} warnings, "
          f"{log.count('error:')} errors")
    return 0


if __name__ == "__main__":
    sys.exit(main())

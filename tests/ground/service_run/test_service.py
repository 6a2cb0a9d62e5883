# SPDX-License-Identifier: MIT
"""``tolvek-ground run --config station.toml`` as a station runs it: two
flights and every source at once (WSJT-X's datagrams, a private mosquitto
as PSK Reporter, a growing ALL_WSPR.TXT rotated once), uploads to a
SondeHub stand-in, alerts to a webhook and by mail through aiosmtpd; the
broker killed and brought back, the service stopped by SIGTERM and started
again. Every record stored once and exact, uploaded once, every alert
delivered once, ``/api/health`` right at each step."""

from __future__ import annotations

import json
import os
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request
from typing import Callable

HERE = os.path.dirname(os.path.abspath(__file__))
GROUND = os.path.join(HERE, "..")
for folder in ("live", "pskreporter", "sondehub", "alerts"):
    sys.path.insert(0, os.path.join(GROUND, folder))

import framedecode                                       # noqa: E402
import wsjtx_datagrams as w                              # noqa: E402
from local_mosquitto import Mosquitto, Publisher, report  # noqa: E402
from local_smtp import PASSWORD, USER, LocalSmtp        # noqa: E402
from receivers import HookServer                         # noqa: E402
from sondehub_server import SondeHubServer               # noqa: E402
from tolvek_ground.alerts import SqliteMemory            # noqa: E402
from tolvek_ground.records import Schema                 # noqa: E402

ROOT = os.path.join(GROUND, "..", "..")
FT4_PATH = os.path.join(GROUND, "sondehub", "ft4_tracker.json")
WSPR_PATH = os.path.join(ROOT, "examples", "tracker.json")
FT4, WSPR = Schema.load(FT4_PATH), Schema.load(WSPR_PATH)
FT4_SLOT, WSPR_SLOT = 7.5, 120
DIAL_HZ = 14_080_000
STATION = "VK3ABC"


def free_port(kind: int = socket.SOCK_STREAM) -> int:
    with socket.socket(socket.AF_INET, kind) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def ft4_values(counter: int) -> dict:
    return dict(w.VALUES, counter=counter, altitude_m=10000 + 100 * counter)


def wspr_values(counter: int, altitude: int) -> dict:
    return dict(w.WSPR_VALUES, counter=counter, altitude_m=altitude)


def wspr_slot(seconds_ago: float) -> int:
    slot = int((time.time() - seconds_ago) // WSPR_SLOT)
    while slot % WSPR.start_every != WSPR.start_offset:
        slot -= 1
    return slot


def all_wspr_lines(slot: int, values: dict) -> list[str]:
    """A record as WSJT-X's ALL_WSPR.TXT holds this station's decodes of it."""
    lines = []
    for position, frame in enumerate(WSPR.encode(values)):
        moment = time.strftime("%y%m%d %H%M", time.gmtime((slot + position * WSPR.interval_slots) * WSPR_SLOT))
        callsign, locator, power = framedecode.wspr_message(frame)
        lines.append(f"{moment}   7 -18  0.3  14.097100  {callsign} {locator} {power}          0     1   -3")
    return lines


def ft4_datagrams(slot: int, counter: int) -> list[bytes]:
    frames = FT4.encode(ft4_values(counter))
    return [w.status("WSJT-X", DIAL_HZ, "FT4")] + [
        w.decode("WSJT-X", int((slot + i) * FT4_SLOT % 86_400 * 1000), -12, 0.1, 1000 + i, "+", frame)
        for i, frame in enumerate(frames)]


def wait_for(what: str, test: Callable[[], object], timeout: float = 20.0, log: Callable[[], str] = str) -> object:
    deadline = time.monotonic() + timeout
    while True:
        found = test()
        if found:
            return found
        if time.monotonic() > deadline:
            raise AssertionError(f"no {what} in {timeout:g} s; the service said:\n{log()}")
        time.sleep(0.1)


class Station:
    """The service run as a process, its standard error kept."""

    def __init__(self, config: str) -> None:
        self.process = subprocess.Popen([sys.executable, "-m", "tolvek_ground", "run", "--config", config],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.lines: list[str] = []
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self) -> None:
        for line in self.process.stderr:
            self.lines.append(line)

    def log(self) -> str:
        return "".join(self.lines)

    def stop(self) -> tuple[int, str]:
        self.process.send_signal(signal.SIGTERM)
        status = self.process.wait(timeout=30)
        stdout = self.process.stdout.read()
        self._reader.join(5)
        self.process.stdout.close()
        self.process.stderr.close()
        return status, stdout


class ServiceTest(unittest.TestCase):
    def setUp(self) -> None:
        self.folder = tempfile.mkdtemp(prefix="tolvek-service-")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.folder])
        self.database = os.path.join(self.folder, "station.sqlite")
        self.spots = os.path.join(self.folder, "wsjtx")
        os.mkdir(self.spots)
        self.sondehub = SondeHubServer().__enter__()
        self.addCleanup(self.sondehub.__exit__)
        self.hook = HookServer()
        self.addCleanup(self.hook.close)
        self.smtp = LocalSmtp(self.folder)
        self.addCleanup(self.smtp.close)
        self.broker = Mosquitto().start()
        self.addCleanup(self.broker.stop)
        self.udp_port, self.page_port = free_port(socket.SOCK_DGRAM), free_port()
        # Alerts kept for an hour already: the records below are news, not history.
        with SqliteMemory(os.path.join(self.folder, "station.alerts.sqlite")) as memory:
            memory.kept_since(time.time() - 3600)
        self.config = os.path.join(self.folder, "station.toml")
        with open(self.config, "w", encoding="utf-8") as out:
            out.write(f"""
database = "station.sqlite"
schemas = [{json.dumps(FT4_PATH)}, {json.dumps(WSPR_PATH)}]

[station]
call = "{STATION}"
locator = "QF22lb"

[sources.wsjtx]
port = {self.udp_port}

[sources.pskreporter]
broker = "127.0.0.1:{self.broker.port}"

[[sources.folders]]
path = "wsjtx"
kind = "all-wspr"

[page]
port = {self.page_port}
allowed_hosts = ["station.example"]

[sondehub]
url = "{self.sondehub.url}"
every_seconds = 1

[sondehub.payloads]
ft4_tracker = "VK3ABC-FT4"
tracker = "VK3ABC-11"

[alerts]
first_wait_seconds = 1

[alerts.channels.hook]
type = "webhook"
url = "{self.hook.url}/events"

[alerts.channels.mail]
type = "email"
host = "127.0.0.1"
port = {self.smtp.port}
username = "{USER}"
password_env = "TEST_SMTP_PASSWORD"
ca_file = {json.dumps(self.smtp.certificate)}
from = "Station <station@example.org>"
to = ["flyer@example.org"]

[[alerts.rules]]
kind = "first-heard"

[[alerts.rules]]
kind = "below"
altitude_m = 3000
flights = ["tracker"]
""")
        os.environ["TEST_SMTP_PASSWORD"] = PASSWORD
        self.addCleanup(os.environ.pop, "TEST_SMTP_PASSWORD", None)

    # What the test looks at.

    def health(self, host: str = "127.0.0.1") -> tuple[int, dict]:
        request = urllib.request.Request(f"http://127.0.0.1:{self.page_port}/api/health", headers={"Host": host})
        try:
            with urllib.request.urlopen(request, timeout=5) as reply:
                return reply.status, json.loads(reply.read())
        except urllib.error.HTTPError as error:
            return error.code, {}
        except OSError:
            return 0, {}

    def states(self) -> dict[str, str]:
        _, found = self.health()
        return {part["name"]: part["state"] for part in found.get("parts", [])}

    def part(self, name: str) -> dict:
        return next(part for part in self.health()[1]["parts"] if part["name"] == name)

    def records(self) -> dict[str, list[tuple]]:
        with sqlite3.connect(self.database) as db:
            rows = db.execute("SELECT schema, slot, status, fields FROM records ORDER BY schema, slot").fetchall()
        found: dict[str, list[tuple]] = {}
        for schema, slot, status, fields in rows:
            values = {key: value for key, value in json.loads(fields).items() if not key.startswith("#")}
            found.setdefault(schema, []).append((slot, status, values))
        return found

    def complete(self, schema: str, count: int) -> bool:
        return sum(status == "complete" for _, status, _ in self.records().get(schema, [])) >= count

    def deliveries(self) -> tuple[list[str], list[str]]:
        hooked = [json.loads(request.body)["id"] for request in self.hook.requests]
        mailed = [next(line.split(b":", 1)[1].strip().decode() for line in mail[2].splitlines()
                       if line.lower().startswith(b"x-tolvek-event:")) for mail in self.smtp.inbox.mails]
        return hooked, mailed

    def running(self, station: Station, *names: str) -> None:
        wanted = set(names or ("wsjtx", "pskreporter", f"folder {self.spots}", "sondehub", "alerts", "page"))
        wait_for(f"{', '.join(sorted(wanted))} running",
                 lambda: all(self.states().get(name) == "running" for name in wanted), log=station.log)

    # The run.

    def test_every_source_at_once_through_an_outage_and_a_restart(self) -> None:
        ft4_slot = int((time.time() - 900) // FT4_SLOT)
        slots = [ft4_slot + 8 * n for n in range(4)]
        wspr = [(wspr_slot(3000), 12000), (wspr_slot(2400), 5000), (wspr_slot(1800), 2000)]
        records_of_wspr = [all_wspr_lines(slot, wspr_values(n + 1, altitude)) for n, (slot, altitude) in enumerate(wspr)]
        live = os.path.join(self.spots, "ALL_WSPR.TXT")
        with open(live, "w") as out:
            out.write("".join(line + "\n" for line in records_of_wspr[0] + records_of_wspr[1][:1]))

        station = Station(self.config)
        self.addCleanup(lambda: station.process.poll() is None and station.process.kill())
        self.running(station)
        status, found = self.health()
        self.assertEqual((status, found["status"], sorted(found["flights"])), (200, "ok", ["ft4_tracker", "tracker"]))
        # The page answers only by the names it is reached by.
        self.assertEqual(self.health("station.example")[0], 200)
        self.assertEqual(self.health("rebound.example")[0], 421)

        # WSJT-X's decodes of one FT4 record, PSK Reporter's receivers' of another.
        sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(sender.close)
        for data in ft4_datagrams(slots[0], 1):
            sender.sendto(data, ("127.0.0.1", self.udp_port))
        publisher = Publisher(self.broker.port)
        for position, frame in enumerate(FT4.encode(ft4_values(2))):
            start = int((slots[1] + position) * FT4_SLOT)
            for receiver, grid in (("DL1ABC", "JO62qm"), ("K1XYZ", "FN42hk")):
                publisher.publish(report(frame, receiver, grid, DIAL_HZ + 1500, -10, start + 7, sent=start))
        publisher.close()
        wait_for("two FT4 records and a WSPR one", lambda: self.complete("ft4_tracker", 2)
                 and self.complete("tracker", 1), log=station.log)
        for name in ("wsjtx", "pskreporter", f"folder {self.spots}"):
            self.assertIsNotNone(self.part(name)["last_spot"], name)

        # The broker goes; the other sources go on, and the WSPR file is rotated meanwhile.
        self.broker.stop()
        wait_for("the broker's loss told", lambda: self.states().get("pskreporter") == "waiting", log=station.log)
        status, found = self.health()
        self.assertEqual((found["status"], found["troubled"]), ("degraded", ["pskreporter"]))
        self.assertTrue(self.part("pskreporter")["reason"])
        os.rename(live, live + ".1")
        with open(live + ".1", "a") as out:
            out.write("".join(line + "\n" for line in records_of_wspr[1][1:]))
        with open(live, "w") as out:
            out.write("240101 0000   3 -22  0.1  14.097050  K1ABC FN42 37          0     1   -3\n")
        wait_for("the WSPR record finished in the rotated file", lambda: self.complete("tracker", 2), log=station.log)
        self.assertEqual(self.states()["wsjtx"], "running")

        # The broker is back, and so are its reports.
        self.broker.start()
        self.running(station, "pskreporter")
        self.assertEqual(self.health()[1]["status"], "ok")
        publisher = Publisher(self.broker.port)
        for position, frame in enumerate(FT4.encode(ft4_values(3))):
            start = int((slots[2] + position) * FT4_SLOT)
            publisher.publish(report(frame, "DL1ABC", "JO62qm", DIAL_HZ + 1500, -10, start + 7, sent=start))
        publisher.close()
        wait_for("the FT4 record after the outage", lambda: self.complete("ft4_tracker", 3), log=station.log)

        # Datagrams just before SIGTERM are stored all the same.
        for data in ft4_datagrams(slots[3], 4):
            sender.sendto(data, ("127.0.0.1", self.udp_port))
        time.sleep(0.1)
        status, stdout = station.stop()
        self.assertEqual((status, stdout), (0, ""), station.log())
        self.assertTrue(self.complete("ft4_tracker", 4), station.log())
        self.assertEqual(self.health()[0], 0)                      # the page is gone with it

        # While it is down the new file grows; started again, it reads on.
        with open(live, "a") as out:
            out.write("".join(line + "\n" for line in records_of_wspr[2]))
        again = Station(self.config)
        self.addCleanup(lambda: again.process.poll() is None and again.process.kill())
        self.running(again)
        wait_for("the WSPR record written while it was down", lambda: self.complete("tracker", 3), log=again.log)
        # 4 FT4 records (1 and 4 this station's, 2 by two receivers, 3 by one), 3 WSPR ones of this station.
        wait_for("every packet uploaded", lambda: len(self.sondehub.packets) >= 5 + 3, log=again.log)
        wait_for("every alert delivered", lambda: len(self.deliveries()[0]) >= 3 and len(self.deliveries()[1]) >= 3,
                 log=again.log)
        time.sleep(2.5)             # room for any packet or alert sent twice
        status, _ = again.stop()
        self.assertEqual(status, 0, again.log())
        self.assertNotIn("Traceback", station.log() + again.log())
        self.assertIn("from line 2", again.log())                 # the new file read on, not again

        # Every record of both flights once, exact.
        records = self.records()
        self.assertEqual(records["ft4_tracker"], [(slot, "complete", ft4_values(n + 1)) for n, slot in enumerate(slots)])
        self.assertEqual(records["tracker"], [(slot, "complete", wspr_values(n + 1, altitude))
                                              for n, (slot, altitude) in enumerate(wspr)])
        # Uploaded once: a packet per record and receiver, none twice.
        sent = [(p["payload_callsign"], p["datetime"], p["uploader_callsign"]) for p in self.sondehub.packets]
        self.assertEqual(len(sent), len(set(sent)))
        self.assertEqual(sorted((payload, uploader) for payload, _, uploader in sent), sorted(
            [("VK3ABC-FT4", STATION)] * 2 + [("VK3ABC-FT4", "DL1ABC")] * 2 + [("VK3ABC-FT4", "K1XYZ")]
            + [("VK3ABC-11", STATION)] * 3))
        self.assertEqual(self.sondehub.faults, [])
        # Each alert once through each channel.
        below = f"below:tracker:3000m:{wspr[2][0]}"
        hooked, mailed = self.deliveries()
        for delivered in (hooked, mailed):
            self.assertEqual(sorted(delivered), sorted(["first-heard:ft4_tracker", "first-heard:tracker", below]))


if __name__ == "__main__":
    unittest.main()

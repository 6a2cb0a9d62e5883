# SPDX-License-Identifier: MIT
"""The service following the archive: a private ClickHouse with the public
archive's table fed slot by slot as a fast clock passes, the flight and its
SondeHub payload taken from the database's flights table (an ended flight
left alone), the server halted and brought back, SIGTERM and a restart.
Every record stored once and exact, uploaded once, ``/api/health`` showing
the archive part at each step."""

from __future__ import annotations

import os
import random
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
GROUND = os.path.join(HERE, "..")
for folder in ("archive", "sondehub"):
    sys.path.insert(0, os.path.join(GROUND, folder))

from follow_feed import RECEIVERS, SLOT, TRACKER, Feeder, Plan, run_until  # noqa: E402
import make_spots  # noqa: E402
from local_clickhouse import CREATE_ARCHIVE_RX, LocalClickHouse  # noqa: E402
from sondehub_server import SondeHubServer  # noqa: E402
from test_service import Station, free_port, wait_for  # noqa: E402
from tolvek_ground.archive.follow import Clock  # noqa: E402
from tolvek_ground.records import Schema  # noqa: E402
from tolvek_ground.service.sources import TEST_CLOCK_VARIABLE  # noqa: E402
from tolvek_ground.station import Pipeline, Store  # noqa: E402

SCALE = 240.0                                # the follower's seconds a real second
PAYLOAD = "VK3ABC-11"


class ArchivePartTest(unittest.TestCase):
    def setUp(self) -> None:
        self.folder = tempfile.TemporaryDirectory(prefix="tolvek-service-archive-")
        self.addCleanup(self.folder.cleanup)
        self.server = LocalClickHouse().__enter__()
        self.addCleanup(self.server.__exit__)
        self.server.create_rx(layout=CREATE_ARCHIVE_RX)
        self.sondehub = SondeHubServer().__enter__()
        self.addCleanup(self.sondehub.__exit__)
        self.database = os.path.join(self.folder.name, "station.sqlite")
        self.schema = Schema.load(TRACKER)
        # The flight as `flight` enters it, its payload call sign with it; and one that has ended.
        landed = os.path.join(self.folder.name, "landed.json")
        with open(TRACKER, encoding="utf-8") as source, open(landed, "w", encoding="utf-8") as out:
            out.write(source.read().replace('"name": "tracker"', '"name": "landed"'))
        with Store(self.database) as store:
            Pipeline(store, self.schema)
            Pipeline(store, Schema.load(landed))
            with store.transaction():
                store.set_flight("tracker", payload_callsign=PAYLOAD)
                store.set_flight("landed", payload_callsign="VK3ABC-9", ended=time.time() - 86_400)
        self.page_port = free_port()
        self.config = os.path.join(self.folder.name, "station.toml")
        with open(self.config, "w", encoding="utf-8") as out:
            out.write(f"""database = "station.sqlite"

[sources.archive]
url = "{self.server.url}"

[page]
port = {self.page_port}

[sondehub]
url = "{self.sondehub.url}"
every_seconds = 1
""")

    def archive(self) -> dict:
        import json
        import urllib.request

        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{self.page_port}/api/health", timeout=5) as reply:
                health = json.loads(reply.read())
        except OSError:
            return {}
        self.flights = health["flights"]
        return next((part for part in health["parts"] if part["name"] == "archive"), {})

    def fed(self, test):
        """``test``, the archive fed first: rows that reach it while the test
        waits are not late."""
        return lambda: self.feeder.feed(self.clock.now()) or test()

    def start(self, clock: Clock) -> Station:
        os.environ[TEST_CLOCK_VARIABLE] = f"{clock.origin!r},{clock.real_origin!r},{clock.scale!r}"
        self.addCleanup(os.environ.pop, TEST_CLOCK_VARIABLE, None)
        station = Station(self.config)
        self.addCleanup(lambda: station.process.poll() is None and station.process.kill())
        self.clock = clock
        wait_for("the archive part running", self.fed(lambda: self.archive().get("state") == "running"),
                 log=station.log)
        return station

    def stored(self) -> list[tuple]:
        with Store(self.database, read_only=True) as store:
            return [(row.schema, row.start, row.status, row.fields) for row in store.records()]

    def complete(self) -> list[tuple]:
        return sorted(row for row in self.stored() if row[2] == "complete")

    def test_records_through_the_archive_part_an_outage_and_a_restart(self) -> None:
        start = int(time.time() - 6 * 3600) // 600 * 600
        first = start // SLOT
        rng = random.Random(29)
        plan = Plan()
        for slot in range(first + 1, first + 30):
            if slot % self.schema.start_every == self.schema.start_offset:
                # Random values where the balloon hovers: a track SondeHub is sent.
                values = dict(make_spots.random_values(self.schema, rng), latitude_e4=-378000, longitude_e4=1449600)
                plan.add_record(self.schema, slot, rng, {}, 1500.0, values)
            plan.add_noise(slot, rng)
        feeder = self.feeder = Feeder(self.server, plan)

        clock = Clock(start + 30.0, time.time(), SCALE)
        station = self.start(clock)
        self.assertEqual(self.flights, ["tracker"])            # the ended flight is not followed
        self.assertIn("waiting for", self.archive()["reason"])
        run_until(start + 12 * SLOT, clock, feeder)
        wait_for("spots heard", self.fed(lambda: self.archive().get("last_spot")), log=station.log)

        # The archive goes: the part waits, saying why, and the position stays.
        self.server.halt()
        wait_for("the archive's failure told", lambda: self.archive().get("state") == "waiting", log=station.log)
        self.assertIn("the archive failed", self.archive()["reason"])
        self.server.resume()
        run_until(clock.now() + 2 * SLOT, clock, feeder)
        wait_for("the archive part running again", self.fed(lambda: self.archive().get("state") == "running"),
                 log=station.log)
        run_until(start + 20 * SLOT, clock, feeder)
        status, stdout = station.stop()
        self.assertEqual((status, stdout), (0, ""), station.log())
        self.assertNotIn("still under way", station.log())    # stopped within the service's time

        again = self.start(Clock(clock.now(), time.time(), SCALE))
        run_until(start + 32 * SLOT, clock, feeder)
        wanted = sorted((record.schema, record.start, "complete", record.values) for record in plan.records)
        wait_for("every record", self.fed(lambda: len(self.complete()) >= len(wanted)), log=again.log)
        wait_for("every packet uploaded", self.fed(lambda: len(self.sondehub.packets) >= len(wanted) * len(RECEIVERS)),
                 log=again.log)
        time.sleep(2.5)                                      # room for any packet sent twice
        status, _ = again.stop()
        self.assertEqual(status, 0, again.log())
        self.assertNotIn("Traceback", station.log() + again.log())
        self.assertFalse(feeder.waiting)

        self.assertEqual(self.complete(), wanted)
        # Besides them only the look-alike's frames, rejected: no record also stored partial.
        self.assertEqual({row[2] for row in self.stored() if row[2] != "complete"}, {"rejected"})
        sent = [(p["payload_callsign"], p["datetime"], p["uploader_callsign"]) for p in self.sondehub.packets]
        self.assertEqual(len(sent), len(set(sent)))
        self.assertEqual({payload for payload, _, _ in sent}, {PAYLOAD})
        self.assertEqual(len(sent), len(wanted) * len(RECEIVERS))
        self.assertEqual(self.sondehub.faults, [])


if __name__ == "__main__":
    unittest.main()

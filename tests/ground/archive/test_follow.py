# SPDX-License-Identifier: MIT
"""``follow`` against Debian's ClickHouse with the archive's own table
layout, fed slot by slot as its clock passes: rows minutes late and a day
late, the server halted and started again, the follower killed and started
again, and a day's sleep caught up. Every record comes out once, exact."""

from __future__ import annotations

import collections
import os
import random
import signal
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "sondehub"))

from follow_feed import (RECEIVERS, SLOT, Feeder, FollowerProcess, Plan, clock_option,  # noqa: E402
                         flight_schemas, run_until)
from local_clickhouse import CREATE_ARCHIVE_RX, LocalClickHouse  # noqa: E402
from sondehub_server import SondeHubServer  # noqa: E402
from tolvek_ground.archive.follow import Clock  # noqa: E402
from tolvek_ground.records import Schema  # noqa: E402
from tolvek_ground.station import Store  # noqa: E402
from tolvek_ground.times import iso_time  # noqa: E402
from tolvek_ground.web.data import flights  # noqa: E402

SCALE = 360.0                                # follower seconds a real second
START = 1_798_000_200                        # a record period's start
DAY = 86_400


class FollowTest(unittest.TestCase):
    def test_every_record_once_through_outages_kills_and_a_day_asleep(self) -> None:
        with LocalClickHouse() as server, tempfile.TemporaryDirectory() as folder:
            server.create_rx(layout=CREATE_ARCHIVE_RX)
            paths = flight_schemas(folder)
            schemas = [Schema.load(path) for path in paths]
            rng = random.Random(5)
            plan = Plan()
            first = START // SLOT
            asleep = first + 34                 # the slot the machine falls asleep in
            woken = asleep + DAY // SLOT
            for flight, (schema, audio) in enumerate(zip(schemas, (1450.0, 1550.0))):
                starts = [slot for slot in range(first + 1, woken + 12)
                          if slot % schema.start_every == schema.start_offset
                          and (slot < asleep - 2 or slot >= woken or (slot - first) % 180 < 5)]
                last_awake = max(slot for slot in starts if slot < asleep - 2)
                for number, slot in enumerate(starts):
                    late: dict[int, float] = {}
                    if number % 4 == 1:
                        late[1] = 300.0                      # minutes late
                    if slot == last_awake:
                        late[2] = DAY - 1200.0               # a day late, before the catch-up
                    plan.add_record(schema, slot, rng, late, audio)
            for slot in list(range(first, asleep)) + list(range(woken - 2, woken + 14)):
                plan.add_noise(slot, rng)
            feeder = Feeder(server, plan)
            db = os.path.join(folder, "station.db")
            where = ["--db", db, "--url", server.url]
            base = where + sum((["--schema", path] for path in paths), [])

            clock = Clock(START + 30.0, time.time(), SCALE)
            runs = [FollowerProcess(base + clock_option(clock), folder, "first")]
            run_until(START + 10 * SLOT, clock, feeder)
            server.halt()                                    # an outage: the follower backs off
            run_until(START + 12 * SLOT, clock, None)
            server.resume()
            run_until(START + 20 * SLOT, clock, feeder)
            runs[-1].process.kill()                          # killed, no summary
            runs[-1].process.wait(timeout=30)
            run_until(START + 22 * SLOT, clock, feeder)
            runs.append(FollowerProcess(base + clock_option(clock), folder, "second"))
            run_until(START + 34 * SLOT, clock, feeder)
            self.assertEqual(runs[-1].end(signal.SIGTERM), 0, runs[-1].errors())

            # Asleep for a day; the archive takes that day's spots, and the day-late rows.
            clock = Clock(clock.now() + DAY, time.time(), SCALE)
            feeder.feed(clock.now())
            # Without --schema: every flight the database holds.
            runs.append(FollowerProcess(where + clock_option(clock), folder, "third"))
            run_until((woken + 14) * SLOT + 200, clock, feeder)
            self.assertEqual(runs[-1].end(signal.SIGTERM), 0, runs[-1].errors())
            self.assertFalse(feeder.waiting)

            printed = [line for run in runs for line in run.lines()]
            errors = "\n".join(run.errors() for run in runs)
            expected = {(record.schema, record.start): record.values for record in plan.records}
            complete = collections.Counter((line["schema"], line["start"]) for line in printed
                                           if line["status"] == "complete")
            wanted = {(schema, iso_time(start)): values for (schema, start), values in expected.items()}
            self.assertEqual(set(complete), set(wanted), errors)
            self.assertEqual(max(complete.values()), 1, "a complete record printed twice")
            for line in printed:
                if line["status"] == "complete":
                    self.assertEqual(line["fields"], wanted[(line["schema"], line["start"])])
                    self.assertTrue(line["verified"])
            partial = collections.Counter((line["schema"], line["start"]) for line in printed
                                          if line["status"] != "complete")
            self.assertLessEqual(max(partial.values(), default=1), 1, "a partial record printed twice")
            # A record printed before its late frames came is printed again, complete, after.
            order = [(line["schema"], line["start"]) for line in printed]
            for key in partial:
                first_shown = order.index(key)
                self.assertNotEqual(printed[first_shown]["status"], "complete", key)
            self.assertIn("the archive failed", errors)
            self.assertIn("catching up", errors)
            with Store(db, read_only=True) as store:
                for schema in schemas:
                    name = schema.flight_name
                    stored = {(row.schema, iso_time(row.start)): row.fields for row in store.records(schema=name)
                              if row.status == "complete"}
                    self.assertEqual(stored, {key: values for key, values in wanted.items() if key[0] == name})
                # The page's overview: when the archive last answered each flight, and what it gave.
                listed = {flight["name"]: flight["archive"] for flight in flights(store)["flights"]}
                answered = [line for line in runs[-1].errors().splitlines() if "followed up to" in line][-2:]
                for schema in schemas:
                    self.assertIsNotNone(listed[schema.flight_name])
                    self.assertTrue(any(f"{schema.flight_name}: followed up to {iso_time(listed[schema.flight_name]['answered'])}"
                                        in line for line in answered), answered)
                    self.assertGreater(listed[schema.flight_name]["candidate_spots"], 0)

    def test_each_record_goes_up_to_sondehub_as_printed(self) -> None:
        with LocalClickHouse() as server, SondeHubServer() as sondehub, tempfile.TemporaryDirectory() as folder:
            server.create_rx(layout=CREATE_ARCHIVE_RX)
            schema = Schema.load(flight_schemas(folder)[0])
            plan = Plan()
            start = START // SLOT + schema.start_offset
            plan.add_record(schema, start, random.Random(2), {}, 1500.0)
            Feeder(server, plan).feed(START + DAY)
            clock = Clock(START + 8 * SLOT, time.time(), SCALE)
            run = FollowerProcess(["--db", os.path.join(folder, "station.db"), "--url", server.url, "--schema",
                                   flight_schemas(folder)[0], "--upload-sondehub", "TOLVEK-1", "--sondehub-url",
                                   sondehub.url, *clock_option(clock)], folder, "upload")
            deadline = time.monotonic() + 30
            while len(sondehub.packets) < 3 and time.monotonic() < deadline:
                time.sleep(0.1)
            self.assertEqual(run.end(signal.SIGTERM), 0, run.errors())
            [record] = run.lines()
            self.assertEqual(record["status"], "complete")
            packets = sondehub.packets
            self.assertEqual(sorted(packet["uploader_callsign"] for packet in packets), sorted(RECEIVERS))
            for packet in packets:
                self.assertEqual(packet["payload_callsign"], "TOLVEK-1")
                self.assertEqual(packet["datetime"][:19], iso_time(start * SLOT)[:19])
            self.assertEqual(sondehub.faults, [])


if __name__ == "__main__":
    unittest.main()

# SPDX-License-Identifier: MIT
"""The spots a poll asks for: exactly those whose sequence character and
slot some followed schema's schedule gives a frame, as the server selects
them and as the follower hands them to each flight, both against the
schedule itself, for schedules of every shape."""

from __future__ import annotations

import json
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from archive_fixture import SCHEMA_PATH, fields_of_value  # noqa: E402
from local_clickhouse import CREATE_ARCHIVE_RX, LocalClickHouse  # noqa: E402
from tolvek_ground.archive import sql  # noqa: E402
from tolvek_ground.archive.frame_slots import SEQUENCE, frame_slots  # noqa: E402
from tolvek_ground.records import Schema  # noqa: E402
from tolvek_ground.records.schedule import Schedule  # noqa: E402

FIRST_SLOT = 14_983_335                      # 2026-12-23T04:30Z
SLOTS = 70


def schema(name: str, **changes: object) -> Schema:
    with open(SCHEMA_PATH, encoding="utf-8") as source:
        definition = json.load(source)
    definition.update(name=name, **changes)
    return Schema.from_dict(definition)


SCHEMAS = {
    "tracker": schema("tracker"),                                            # 3 frames, every 5 from 2
    "spaced": schema("spaced", interval_slots=2, start_slots={"every": 7, "offset": 3}),
    "four": schema("four", fields=[{"name": n, "bits": 30} for n in "abcd"],
                   check=None, start_slots={"every": 4, "offset": 1}),      # the fourth frame's character is 0 again
    "single": schema("single", fields=[{"name": "a", "bits": 30}], check=None),  # every slot, every frame 0
}
CASES = (("tracker",), ("spaced",), ("four",), ("single",), ("tracker", "four", "spaced"))


def truth(names: tuple[str, ...], callsign: str, slot: int) -> bool:
    for name in names:
        one = SCHEMAS[name]
        position = Schedule.of(one).frame_in(slot)
        if position is not None and SEQUENCE[position % 3] == callsign[0]:
            return True
    return False


class FrameSlotsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls) -> None:
        cls.server = LocalClickHouse().__enter__()
        cls.server.create_rx(layout=CREATE_ARCHIVE_RX)
        rows, cls.spots = [], []
        for slot in range(FIRST_SLOT, FIRST_SLOT + SLOTS):
            for number, sequence in enumerate(SEQUENCE):
                call, locator, power = fields_of_value(1000 + slot % 97, sequence)
                cls.spots.append((slot * 120, call))
                rows.append(f"{len(rows)}\t{slot * 120}\t14\tR{number}\t0\t0\tJO50\t{call}\t0\t0\t{locator}\t1\t1\t1\t"
                            f"14097000\t{power}\t-10\t0\tv\t0\n")
        cls.server.execute("INSERT INTO wspr.rx FORMAT TabSeparated", "".join(rows).encode("ascii"))

    @classmethod
    def tearDownClass(cls) -> None:
        cls.server.stop()

    def test_the_server_and_the_follower_keep_what_the_schedules_place(self) -> None:
        since, until = FIRST_SLOT * 120, (FIRST_SLOT + SLOTS) * 120
        for names in CASES:
            with self.subTest(names):
                slots = [frame_slots(SCHEMAS[name]) for name in names]
                wanted = {(time, call) for time, call in self.spots if truth(names, call, time // 120)}
                self.assertTrue(0 < len(wanted) <= len(self.spots))
                kept = {(time, call) for time, call in self.spots
                        if any(one.keeps(call, time) for one in slots)}
                self.assertEqual(kept, wanted)
                text = sql.spots_query("wspr.rx", since, until, None, 10_000, slots=slots)
                lines = self.server.query(text).decode("ascii").split("\n")[1:]
                served = {(int(line.split("\t")[0]), line.split("\t")[1]) for line in lines if line}
                self.assertEqual(served, wanted)


if __name__ == "__main__":
    unittest.main()

# SPDX-License-Identifier: MIT
"""The archive fed as the public one is: each slot's spots inserted a little
after the slot ends, some minutes late, some a day late; and a clock that
runs the follower's time fast, shared by the feeder and the follower.

A ``Plan`` holds our records (two flights) and the rows that carry them,
each row with the time it reaches the archive; ``Feeder.feed`` inserts the
rows whose time has come.
"""

from __future__ import annotations

import json
import os
import random
import subprocess
import sys
import time
from dataclasses import dataclass, field
from typing import Optional

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "bench"))

import framedecode  # noqa: E402
import make_spots  # noqa: E402
from local_clickhouse import LocalClickHouse, ServerError  # noqa: E402
from tolvek_ground.archive.follow import Clock  # noqa: E402
from tolvek_ground.records import Schema  # noqa: E402

TRACKER = os.path.join(HERE, "..", "..", "..", "examples", "tracker.json")
SLOT = 120
RECEIVERS = ("K1ABC", "DL2XYZ", "VK3QQ")


def flight_schemas(folder: str) -> list[str]:
    """Two flights of the tracker's fields: the example, and one with a
    flight key of its own that starts in other slots."""
    with open(TRACKER, encoding="utf-8") as source:
        definition = json.load(source)
    other = dict(definition, name="tracker_b", flight="VK3ABC-11", start_slots={"every": 5, "offset": 0})
    path = os.path.join(folder, "tracker_b.json")
    with open(path, "w", encoding="utf-8") as out:
        json.dump(other, out)
    return [TRACKER, path]


@dataclass(frozen=True)
class PlannedRecord:
    schema: str
    start: int                               # Unix seconds of frame 0's slot
    values: dict


@dataclass(order=True)
class Row:
    arrives: float                           # the follower's time it reaches the archive
    text: str = field(compare=False)         # a TabSeparated row of the archive's table


@dataclass
class Plan:
    records: list[PlannedRecord] = field(default_factory=list)
    rows: list[Row] = field(default_factory=list)
    _id: int = 0

    def add_record(self, schema: Schema, start_slot: int, rng: random.Random, late: dict[int, float],
                   audio: float, values: Optional[dict] = None) -> None:
        """A record starting in ``start_slot`` (of ``values``, else random
        ones); frame ``i`` arrives ``late[i]`` seconds after its slot's end
        if given, else 20 to 40 s after."""
        if values is None:
            values = make_spots.random_values(schema, rng)
        frames = schema.encode(values)
        self.records.append(PlannedRecord(schema.flight_name, start_slot * SLOT, values))
        for position, frame in enumerate(frames):
            slot = start_slot + position * schema.interval_slots
            arrives = (slot + 1) * SLOT + late.get(position, rng.uniform(20, 40))
            callsign, grid, power = framedecode.wspr_message(frame)
            for number, receiver in enumerate(RECEIVERS):
                self.row(arrives, slot * SLOT, receiver, callsign, grid, power, 14_095_600 + audio + number * 0.3)

    def add_noise(self, slot: int, rng: random.Random) -> None:
        """Ordinary stations' spots of a slot, and a 600-channel look-alike."""
        for call, grid in (("W1AW", "FN31"), ("G4XYZ", "IO91"), ("Q02ABC", "FN20")):
            self.row((slot + 1) * SLOT + rng.uniform(20, 40), slot * SLOT, rng.choice(RECEIVERS), call, grid, 23,
                     14_095_600 + rng.uniform(1400, 1600))

    def row(self, arrives: float, time_: int, receiver: str, callsign: str, grid: str, power: int,
            frequency: float) -> None:
        self._id += 1
        fields = (self._id, time_, 14, receiver, 40.0, -70.0, "FN30", callsign, 0.0, 0.0, grid, 1000, 90, 270,
                  int(round(frequency)), power, -12, 0, "2.6.1", 0)
        self.rows.append(Row(arrives, "\t".join(str(value) for value in fields)))


class Feeder:
    """Inserts the plan's rows into the server as the clock reaches them;
    rows that meet the server halted wait for it."""

    def __init__(self, server: LocalClickHouse, plan: Plan) -> None:
        self.server = server
        self.waiting = sorted(plan.rows)
        self.inserted = 0

    def feed(self, now: float) -> None:
        due = [row for row in self.waiting if row.arrives <= now]
        if not due:
            return
        data = "".join(row.text + "\n" for row in due).encode("ascii")
        try:
            self.server.execute("INSERT INTO wspr.rx FORMAT TabSeparated", data)
        except (ServerError, OSError):
            return                               # halted: they wait
        self.waiting = [row for row in self.waiting if row.arrives > now]
        self.inserted += len(due)


class FollowerProcess:
    """``tolvek-ground follow`` in a process of its own, its output kept."""

    def __init__(self, args: list[str], folder: str, name: str) -> None:
        self.out_path = os.path.join(folder, f"{name}.out")
        self.err_path = os.path.join(folder, f"{name}.err")
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.process = subprocess.Popen([sys.executable, "-m", "tolvek_ground", "follow", *args],
                                            stdout=out, stderr=err)

    def end(self, signal_number: int) -> int:
        self.process.send_signal(signal_number)
        return self.process.wait(timeout=60)

    def lines(self) -> list[dict]:
        with open(self.out_path, encoding="utf-8") as out:
            return [json.loads(line) for line in out if line.strip()]

    def errors(self) -> str:
        with open(self.err_path, encoding="utf-8", errors="replace") as err:
            return err.read()


def clock_option(clock: Clock) -> list[str]:
    return ["--test-clock", f"{clock.origin!r},{clock.real_origin!r},{clock.scale!r}"]


def run_until(moment: float, clock: Clock, feeder: Optional[Feeder], step: float = 0.05) -> None:
    """Feeds the archive until the clock reaches ``moment``."""
    while clock.now() < moment:
        if feeder is not None:
            feeder.feed(clock.now())
        time.sleep(step)
    if feeder is not None:
        feeder.feed(clock.now())

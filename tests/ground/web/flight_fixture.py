# SPDX-License-Identifier: MIT
"""A small flight of the example tracker across the antimeridian, as a
wsprnet archive file, and what the page and the exports must show of it.

The flight ends an hour before now, so the page's default span (the
flight's last week) holds all of it and a record a listener stores now is
in the span too. Among its records: complete ones, partial ones with their
position (a later frame lost) and without it (frame 0 lost), one the check
refuses (sent with another schema's identity), and one heard by a receiver
whose name is markup.
"""

from __future__ import annotations

import copy
import json
import os
import subprocess
import sys
import time
from dataclasses import dataclass, field
from typing import Optional

import framedecode
from tolvek_ground.records import Schema

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
SCHEMA_PATH = os.path.join(ROOT, "examples", "tracker.json")
SCHEMA = Schema.load(SCHEMA_PATH)
SLOT_SECONDS = 120
RECORDS = 36
HOSTILE = "<img src=x onerror=alert(1)>"
# Readers take call signs in capitals; markup all the same.
HOSTILE_STORED = HOSTILE.upper()
RECEIVERS = (("DL1ABC", "JO62qm", 0.4), ("K1XYZ", "FN42hk", -1.1), ("VK2QQ", "QF56od", 2.3))

#: Record number -> the frame positions sent (all others: every frame).
LOST = {5: (0, 2), 11: (0, 1), 20: (1, 2), 27: (0, 2)}
#: The record sent with another schema's identity: its check fails.
REJECTED = 15
#: The record a receiver with a hostile name heard too.
HOSTILE_RECORD = 30


def _other_schema() -> Schema:
    with open(SCHEMA_PATH, encoding="utf-8") as file:
        definition = json.load(file)
    other = copy.deepcopy(definition)
    other["name"] = "another_tracker"
    return Schema.from_dict(other)


def first_slot(now: Optional[float] = None) -> int:
    """The first record's slot: a start slot such that the last record
    starts about an hour before ``now``."""
    now = time.time() if now is None else now
    slot = int(now // SLOT_SECONDS) - 30 - (RECORDS - 1) * SCHEMA.start_every
    return slot - (slot - SCHEMA.start_offset) % SCHEMA.start_every


def values(number: int) -> dict[str, object]:
    """Record ``number``'s values: eastward along 35°S from 170°E, over 180° at record 20."""
    longitude = 1_700_000 + number * 5_000
    if longitude > 1_800_000:
        longitude -= 3_600_000
    return {"latitude_e4": -350_000 + number * 1_000, "longitude_e4": longitude,
            "altitude_m": 11_000 + 40 * number, "temperature_c": -45 + number % 10,
            "voltage_mv": 3_300 + 50 * (number % 8), "speed_kmh": 80 + 2 * (number % 5), "satellites": 7 + number % 5,
            "gps_fix": number % 9 != 4, "phase": "ascent" if number < 3 else "float", "counter": number % 64}


@dataclass
class Flight:
    slot: int
    lines: list[str] = field(default_factory=list)
    # What each record must be: by number, its status and the fields it keeps.
    expected: dict[int, tuple[str, dict[str, object]]] = field(default_factory=dict)

    def start(self, number: int) -> float:
        return (self.slot + number * SCHEMA.start_every) * SLOT_SECONDS

    def positioned(self) -> list[int]:
        """The records whose position arrived."""
        return [n for n, (status, fields) in sorted(self.expected.items()) if "latitude_e4" in fields]


def spot_lines(frames: list[str], slot: int, positions: tuple[int, ...], receivers=RECEIVERS,
               spot_id: int = 1) -> list[str]:
    lines = []
    for position in positions:
        frame_slot = slot + position * SCHEMA.interval_slots
        callsign, locator, power = framedecode.wspr_message(frames[position])
        for reporter, grid, error in receivers:
            mhz = (14_095_600 + 1500 + error) / 1e6
            lines.append(f"{spot_id},{frame_slot * SLOT_SECONDS},{reporter},{grid},-18,{mhz:.6f},{callsign},{locator},"
                         f"{power},0,5000,90,14,2.6.1,0")
    return lines


def make_flight(now: Optional[float] = None) -> Flight:
    flight = Flight(first_slot(now))
    other = _other_schema()
    for number in range(RECORDS):
        slot = flight.slot + number * SCHEMA.start_every
        record = values(number)
        frames = (other if number == REJECTED else SCHEMA).encode(record)
        present = LOST.get(number, tuple(range(len(frames))))
        receivers = RECEIVERS + ((HOSTILE, "RE78", 0.0),) if number == HOSTILE_RECORD else RECEIVERS
        flight.lines += spot_lines(frames, slot, present, receivers)
        if number == REJECTED:
            flight.expected[number] = ("rejected", {})
        elif len(present) == len(frames):
            flight.expected[number] = ("complete", record)
        else:
            decoded = SCHEMA.decode_frames([frames[i] if i in present else None for i in range(len(frames))])
            flight.expected[number] = ("partial", decoded.fields)
    # Ordinary stations' spots among the tracker's.
    for i in range(40):
        flight.lines.append(f"{9000 + i},{(flight.slot + i) * SLOT_SECONDS},G4ABC,IO91,-{i % 30},"
                            f"14.097{i % 200:03d},W{i % 10}AW,EM{i % 100:02d},37,0,6000,300,14,2.6.1,0")
    return flight


def write(path: str, lines: list[str]) -> str:
    with open(path, "w", encoding="utf-8", newline="\n") as out:
        out.writelines(line + "\n" for line in lines)
    return path


def program(*args: str, python: str = sys.executable, **kwargs: object) -> subprocess.CompletedProcess:
    """``python3 -m tolvek_ground ARGS``, run to its end, its output captured."""
    kwargs.setdefault("timeout", 120)
    return subprocess.run([python, "-m", "tolvek_ground", *args], capture_output=True, **kwargs)


def ingest(database: str, source: str) -> None:
    done = program("ingest", "--schema", SCHEMA_PATH, "--db", database, source)
    if done.returncode != 0:
        raise AssertionError(f"ingest: {done.stderr.decode()}")

# SPDX-License-Identifier: MIT
"""Spot files of the example WSPR tracker's records at times of the test's
choosing (relative to now, as SondeHub judges times), heard by receivers
with their locators, and the program run on them."""

from __future__ import annotations

import datetime
import os
import subprocess
import sys
import time
from typing import Iterable, Mapping, Optional, Sequence

import framedecode
from tolvek_ground.records import Schema

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..")
SCHEMA_PATH = os.path.join(ROOT, "examples", "tracker.json")
SCHEMA = Schema.load(SCHEMA_PATH)
SLOT_SECONDS = 120
DIAL_HZ = 14_095_600
# Receivers, their locators, where the locators' centres are (worked out by
# hand), and how far off each one's frequency reads.
RECEIVERS = (
    ("DL1ABC", "JO62qm", (52.520833, 13.375), 0.4),
    ("K1XYZ", "FN42hk", (42.4375, -71.375), -1.1),
    ("VK2QQ", "QF56od", (-33.854167, 151.208333), 2.3),
)


def values(counter: int) -> dict[str, object]:
    return {"latitude_e4": 523460 - 100 * counter, "longitude_e4": -12340 + 40 * counter,
            "altitude_m": 12000 + 20 * counter, "temperature_c": -40 + counter, "voltage_mv": 3300,
            "speed_kmh": 50, "satellites": 9, "gps_fix": True, "phase": "float", "counter": counter}


def sondehub_time(seconds: float) -> str:
    """A time as SondeHub takes them, YYYY-MM-DDTHH:MM:SS.ffffffZ."""
    moment = datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc)
    return moment.strftime("%Y-%m-%dT%H:%M:%S.") + f"{moment.microsecond:06d}Z"


def start_slot(seconds_ago: float) -> int:
    """The latest start slot of the schema at least ``seconds_ago`` before now."""
    slot = int((time.time() - seconds_ago) // SLOT_SECONDS)
    while slot % SCHEMA.start_every != SCHEMA.start_offset:
        slot -= 1
    return slot


def record_lines(slot: int, counter: int, present: Optional[Iterable[int]] = None,
                 receivers: Sequence[tuple] = RECEIVERS, audio_hz: float = 1500.0, line: int = 1,
                 schema: Schema = SCHEMA) -> list[str]:
    """wsprnet lines of the record starting in ``slot``, its frames at the
    positions ``present`` (all by default), each heard by every receiver."""
    frames = schema.encode(values(counter))
    lines = []
    for position in (range(len(frames)) if present is None else present):
        frame_slot = slot + position * SCHEMA.interval_slots
        callsign, locator, power = framedecode.wspr_message(frames[position])
        for reporter, grid, _, error in receivers:
            mhz = (DIAL_HZ + audio_hz + error) / 1e6
            lines.append(f"{line + len(lines)},{frame_slot * SLOT_SECONDS},{reporter},{grid},-18,{mhz:.6f},"
                         f"{callsign},{locator},{power},0,5000,90,14,2.6.1,0")
    return lines


def own_lines(slot: int, counter: int) -> list[str]:
    """The record starting in ``slot`` as wsprd's wspr_spots.txt holds it:
    the station's own receptions, which name no receiver."""
    lines = []
    for position, frame in enumerate(SCHEMA.encode(values(counter))):
        moment = time.gmtime((slot + position * SCHEMA.interval_slots) * SLOT_SECONDS)
        callsign, locator, power = framedecode.wspr_message(frame)
        mhz = (DIAL_HZ + 1500) / 1e6
        lines.append(f"{time.strftime('%y%m%d %H%M', moment)}   7 -18  0.3  {mhz:.6f}  {callsign} {locator} "
                     f"{power}          0     1   -3")
    return lines


def write(path: str, lines: Sequence[str]) -> str:
    with open(path, "w", encoding="utf-8", newline="\n") as out:
        out.writelines(text + "\n" for text in lines)
    return path


def run(*args: str, env: Optional[Mapping[str, str]] = None, timeout: float = 180) -> subprocess.CompletedProcess:
    """``python3 -m tolvek_ground ARGS``, its output captured as text."""
    environment = dict(os.environ)
    environment.update(env or {})
    return subprocess.run([sys.executable, "-m", "tolvek_ground", *args], capture_output=True, text=True,
                          env=environment, timeout=timeout)


def ingest(database: str, *sources: str, schema: str = SCHEMA_PATH) -> None:
    done = run("ingest", "--schema", schema, "--db", database, *sources)
    if done.returncode != 0:
        raise AssertionError(f"ingest: {done.stderr}")

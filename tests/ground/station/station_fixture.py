# SPDX-License-Identifier: MIT
"""Small wsprnet archive files holding records of the example tracker schema
among ordinary spots, and a way to run the program on them."""

from __future__ import annotations

import os
import signal
import sqlite3
import subprocess
import sys
import time
from typing import Iterable, Mapping, Optional, Sequence

import framedecode
from tolvek_ground.records import Schema

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..")
SCHEMA_PATH = os.path.join(ROOT, "examples", "tracker.json")
SCHEMA = Schema.load(SCHEMA_PATH)

# Slot 15 000 002 is a start slot of the schema (every 5 slots, offset 2).
FIRST_SLOT = 15_000_002
SLOT_SECONDS = 120
RECEIVERS = (("DL1ABC", "JO62qm", 0.4), ("K1XYZ", "FN42hk", -1.1), ("VK2QQ", "QF56od", 2.3))


def values(counter: int) -> dict[str, object]:
    return {"latitude_e4": 523460, "longitude_e4": -12340, "altitude_m": 12000 + 20 * counter,
            "temperature_c": -40, "voltage_mv": 3300, "speed_kmh": 50, "satellites": 9, "gps_fix": True,
            "phase": "float", "counter": counter}


def record_lines(record: int, present: Optional[Iterable[int]] = None, audio_hz: float = 1500.0,
                 schema: Schema = SCHEMA) -> list[str]:
    """wsprnet lines of the record sent in the record-th start slot (every
    10 minutes), holding the frames at the positions ``present`` (all by
    default), each heard by every receiver."""
    frames = schema.encode(values(record))
    positions = range(len(frames)) if present is None else present
    lines = []
    for position in positions:
        slot = FIRST_SLOT + record * SCHEMA.start_every + position * SCHEMA.interval_slots
        callsign, locator, power = framedecode.wspr_message(frames[position])
        for reporter, grid, error in RECEIVERS:
            mhz = (14_095_600 + audio_hz + error) / 1e6
            lines.append(f"{slot},{slot * SLOT_SECONDS},{reporter},{grid},-18,{mhz:.6f},{callsign},{locator},"
                         f"{power},0,5000,90,14,2.6.1,0")
    return lines


def ordinary_lines(count: int, slot: int = FIRST_SLOT) -> list[str]:
    return [f"{9000 + i},{slot * SLOT_SECONDS},G4ABC,IO91,-{i % 30},14.097{i % 200:03d},W{i % 10}AW,EM{i % 100:02d},"
            f"37,0,6000,300,14,2.6.1,0" for i in range(count)]


def write(path: str, lines: Sequence[str]) -> str:
    with open(path, "w", encoding="utf-8", newline="\n") as out:
        out.writelines(line + "\n" for line in lines)
    return path


def run(*args: str, stdin: Optional[bytes] = None, env: Optional[Mapping[str, str]] = None,
        **kwargs: object) -> subprocess.CompletedProcess:
    """``python3 -m tolvek_ground ARGS``, its output captured as bytes."""
    environment = dict(os.environ)
    environment.update(env or {})
    kwargs.setdefault("timeout", 120)
    if "stdout" not in kwargs and "stderr" not in kwargs:
        kwargs["capture_output"] = True
    return subprocess.run([sys.executable, "-m", "tolvek_ground", *args], input=stdin, env=environment, **kwargs)


def ingest(database: str, *arguments: str, batch_lines: int = 100_000, schema_path: str = SCHEMA_PATH,
           **kwargs: object) -> subprocess.CompletedProcess:
    """``ingest`` of the example schema; ``arguments`` are sources and options."""
    return run("ingest", "--schema", schema_path, "--db", database, "--batch-lines", str(batch_lines),
               *arguments, **kwargs)


def killed_when(database: str, condition: str, *args: str, env: Optional[Mapping[str, str]] = None) -> int:
    """Runs ``python3 -m tolvek_ground ARGS`` and kills it (SIGKILL, as a power
    cut or the out-of-memory killer would) as soon as the database it writes
    shows ``condition`` (a query whose first value is true); its status, or
    an AssertionError if it ended before that."""
    environment = dict(os.environ)
    environment.update(env or {})
    child = subprocess.Popen([sys.executable, "-m", "tolvek_ground", *args], stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, env=environment)
    deadline = time.monotonic() + 120
    try:
        while child.poll() is None and time.monotonic() < deadline:
            if _holds(database, condition):
                os.kill(child.pid, signal.SIGKILL)
                break
        status = child.wait(timeout=120)
        assert child.stderr is not None
        errors = child.stderr.read().decode(errors="replace")
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
        if child.stderr is not None:
            child.stderr.close()
    assert status == -signal.SIGKILL, f"ended with {status} before {condition!r} held: {errors}"
    return status


def _holds(database: str, condition: str) -> bool:
    if not os.path.exists(database):
        return False
    try:
        db = sqlite3.connect(database, timeout=0)
    except sqlite3.Error:
        return False
    try:
        return bool(db.execute(condition).fetchone()[0])
    except sqlite3.Error:
        return False      # not made yet, or held for a moment
    finally:
        db.close()

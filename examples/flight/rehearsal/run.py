# SPDX-License-Identifier: MIT
"""The rehearsal itself: fly, transmit, receive, ingest, compare."""

from __future__ import annotations

import json
import os
import random
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass
from typing import Callable, Dict, List, Optional, Tuple

from . import flight as flight_model
from .outcome import Tally, records_sent, tally
from .receivers import RECEIVERS, snr_db
from .signals import Signal
from .times import iso_ms, parse_time
from .traffic import ordinary
from .transmit_log import TransmitLog, read_log

# Launch sites: ours, and the other tracker's.
OURS = (52.1, 5.2)
THEIRS = (47.3, 8.5)
# Audio frequencies: ours, the other tracker's, the band and how far apart signals stay.
BANDS = {"wspr": (1530.0, 1460.0, 1410.0, 1590.0, 12.0), "ft4": (1200.0, 1650.0, 300.0, 2700.0, 90.0)}
# How far from its send time a frame may start and still be heard in its slot.
LATE_LIMIT_MS = {"wspr": 2000, "ft4": 500}


class RehearsalError(Exception):
    pass


@dataclass
class Plan:
    schema_path: str
    tracker: str
    other_tracker: str
    ground: str
    launch: int
    hours: float
    receivers: int
    seed: int
    work: str


@dataclass
class Result:
    format: str
    frames_sent: int
    frames_decoded: int
    by_receiver: Dict[str, int]
    ours: Tally
    theirs: Tally
    stray: int
    saturated: Dict[str, int]
    ordinary_signals: int
    off_slot: int


def fly_tracker(program: str, samples: List[flight_model.Sample], path: str, log_path: str) -> TransmitLog:
    with open(path, "w") as out:
        flight_model.write_flight(samples, out)
    try:
        done = subprocess.run([program, path], capture_output=True, text=True, timeout=3600)
    except OSError as error:
        raise RehearsalError(f"cannot run the tracker {program!r}: {error.strerror or error}") from None
    if done.returncode != 0:
        raise RehearsalError(f"the tracker {program!r} failed (status {done.returncode}): {done.stderr.strip()[:300]}")
    with open(log_path, "w") as out:
        out.write(done.stdout)
    try:
        return read_log(done.stdout, log_path)
    except ValueError as error:
        raise RehearsalError(str(error)) from None


def rehearse(plan: Plan, progress: Callable[[str], None]) -> Result:
    from tolvek_ground.records import Schema
    from tolvek_ground.records.schedule import Schedule
    import framedecode

    schema = Schema.load(plan.schema_path)
    if schema.format not in BANDS:
        raise RehearsalError(f"{plan.schema_path}: a rehearsal flies WSPR or FT4 trackers, not {schema.format}")
    schedule = Schedule.of(schema)
    ours_hz, theirs_hz, low, high, apart = BANDS[schema.format]
    os.makedirs(plan.work, exist_ok=True)

    progress("flying the trackers")
    our_flight = list(flight_model.fly(plan.launch, plan.hours, *OURS, plan.seed))
    their_flight = list(flight_model.fly(plan.launch, plan.hours, *THEIRS, plan.seed + 1))
    ours = fly_tracker(plan.tracker, our_flight, os.path.join(plan.work, "flight.txt"),
                       os.path.join(plan.work, "transmit.log"))
    theirs = fly_tracker(plan.other_tracker, their_flight, os.path.join(plan.work, "other_flight.txt"),
                         os.path.join(plan.work, "other_transmit.log"))
    if not ours.frames:
        raise RehearsalError(f"the tracker {plan.tracker!r} sent no frame")

    def message(frame: str) -> str:
        if schema.format == "wspr":
            call, grid, power = framedecode.wspr_message(frame)
            return f"{call} {grid} {power}"
        return frame

    # Every slot a tracker sent in, with what each receiver hears there.
    rng = random.Random(plan.seed)
    receivers = RECEIVERS[:plan.receivers]
    slots: Dict[int, List[List[Signal]]] = {}
    off_slot = 0
    our_slots: Dict[int, str] = {}
    for sent, samples, hz, mine in ((ours, our_flight, ours_hz, True), (theirs, their_flight, theirs_hz, False)):
        for ms, frame in sent.frames:
            slot = schedule.slot_of(ms)
            late = ms - schedule.send_ms(slot)
            if mine:
                our_slots[slot] = message(frame)
            if abs(late) > LATE_LIMIT_MS[schema.format]:
                off_slot += 1
                continue
            where = flight_model.at(samples, ms / 1000)
            heard = slots.setdefault(slot, [[] for _ in receivers])
            for i, receiver in enumerate(receivers):
                snr = snr_db(receiver, where.latitude, where.longitude, rng)
                heard[i].append(Signal(message(frame), hz + rng.uniform(-1.0, 1.0), snr, late))
    ordinary_count = 0
    for slot in sorted(slots):
        extra = ordinary(schema.format, (ours_hz, theirs_hz), rng, low, high, apart)
        ordinary_count += len(extra)
        for heard in slots[slot]:
            heard.extend(Signal(s.message, s.audio_hz, s.snr_db + rng.randint(-6, 6), 0) for s in extra)

    if schema.format == "wspr":
        from .wspr_radio import WsprRadio
        radio = WsprRadio(plan.work, plan.seed)
        log_name = "ALL_WSPR.TXT"
    else:
        from .ft4_radio import Ft4Radio
        radio = Ft4Radio(plan.work, plan.seed)
        log_name = "ALL.TXT"
    folders = [os.path.join(plan.work, "receivers", receiver.call) for receiver in receivers]
    for folder in folders:
        os.makedirs(folder, exist_ok=True)
    progress(f"{len(slots)} slots through the radio to {len(receivers)} receivers")
    ordered = sorted(slots)
    try:
        with ThreadPoolExecutor(max_workers=len(receivers)) as pool:
            heard_sets = list(pool.map(
                lambda i: radio.receive(folders[i], [(schedule.start_ms(s), slots[s][i]) for s in ordered], i),
                range(len(receivers))))
    except subprocess.CalledProcessError as error:
        raise RehearsalError(f"{error.cmd[0]} failed (status {error.returncode}): "
                             f"{(error.stderr or '').strip()[:300]}") from None
    except OSError as error:
        raise RehearsalError(f"the radio failed: {error.strerror or error}") from None

    decoded_slots = {slot for slot, text in our_slots.items()
                     if any((schedule.start_ms(slot), text) in heard for heard in heard_sets)}
    by_receiver = {receiver.call: sum(1 for slot, text in our_slots.items() if (schedule.start_ms(slot), text) in heard)
                   for receiver, heard in zip(receivers, heard_sets)}

    progress("ingesting the receivers' logs")
    database = os.path.join(plan.work, "station.db")
    logs = [os.path.join(folder, log_name) for folder in folders if os.path.exists(os.path.join(folder, log_name))]
    if not logs:
        raise RehearsalError("no receiver decoded anything")
    ingest = subprocess.run([plan.ground, "ingest", "--schema", plan.schema_path, "--db", database, *logs],
                            capture_output=True, text=True)
    if ingest.returncode != 0:
        raise RehearsalError(f"ingest failed: {ingest.stderr.strip()[:500]}")
    with open(os.path.join(plan.work, "ingest.txt"), "w") as out:
        out.write(ingest.stderr)
    listed = subprocess.run([plan.ground, "records", "--db", database], capture_output=True, text=True)
    if listed.returncode != 0:
        raise RehearsalError(f"records failed: {listed.stderr.strip()[:500]}")
    made = []
    for line in listed.stdout.splitlines():
        record = json.loads(line)
        record["start_seconds"] = parse_time(record["start"])
        made.append(record)

    per_record = schema.frames_per_record
    mine, other, stray = tally(made, schedule, records_sent(ours.frames, schedule, per_record),
                               records_sent(theirs.frames, schedule, per_record))
    saturated: Dict[str, int] = {}
    for mask in ours.saturated:
        for i, field in enumerate(schema.fields):
            if mask >> i & 1:
                saturated[field.name] = saturated.get(field.name, 0) + 1
    return Result(schema.format, len(ours.frames), len(decoded_slots), by_receiver, mine, other, stray, saturated,
                  ordinary_count, off_slot)


def report(plan: Plan, result: Result) -> List[str]:
    def line(name: str, counted: Tally) -> str:
        o = counted.outcomes
        return (f"{name}: {counted.sent} records sent: {o['complete']} complete and exact, {o['partial']} partial, "
                f"{counted.lost} lost, {o['rejected']} rejected" + (
                    f" ({counted.split} more partial records of the same starts)" if counted.split else ""))

    decoded = result.frames_decoded
    share = f" ({100 * decoded / result.frames_sent:.0f}%)" if result.frames_sent else ""
    lines = [f"rehearsal: {result.format.upper()}, {plan.hours:g} h from {iso_ms(plan.launch * 1000)}, "
             f"{plan.receivers} receivers",
             f"frames sent {result.frames_sent}, decoded {decoded}{share}; by receiver "
             + ", ".join(f"{call} {n}" for call, n in result.by_receiver.items()),
             line("our tracker", result.ours),
             line("the other tracker", result.theirs),
             f"records wrong: {result.stray}",
             f"ordinary stations' signals in the same slots: {result.ordinary_signals}"]
    if result.off_slot:
        lines.append(f"frames sent too far from their slot's send time to be heard: {result.off_slot}")
    if result.saturated:
        lines.append("records with saturated fields: " + ", ".join(f"{n} {name}" for name, n in result.saturated.items()))
    return lines

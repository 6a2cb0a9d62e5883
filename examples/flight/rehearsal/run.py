# SPDX-License-Identifier: MIT
"""The rehearsal itself: fly, transmit, receive, ingest, compare."""

from __future__ import annotations

import csv
import json
import os
import random
import subprocess
import time
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass, field
from typing import Callable, Dict, List, Optional, Tuple

import numpy

from . import flight as flight_model
from .conditions import BANDS, LATE, OURS, Conditions
from .outcome import Tally, Wrong, records_sent, tally
from .receivers import FAR_RECEIVERS, RECEIVERS, Receiver
from .signals import Signal
from .times import iso_ms, parse_time
from .traffic import ordinary
from .transmit_log import TransmitLog, read_log

# Slots the radio takes at a time: their signals are made once for every receiver.
CHUNK_SLOTS = 20
# How far from its send time a frame is counted as sent late (or early) in the report.
LATE_NOTED_MS = {"wspr": 2000, "ft4": 500}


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
    seed: int
    work: str
    conditions: Conditions = field(default_factory=Conditions)
    fixed_entropy: str = ""  # the library that fixes ft4sim_mult's random start (FT4 only)
    other_schema_path: str = ""  # the other tracker's schema, when it is a flight of its own


@dataclass
class Tracker:
    name: str
    program: str
    place: Tuple[float, float]
    audio_hz: float
    switched_on: int  # Unix seconds
    hours: float
    seed: int
    slots_late: int = 0


@dataclass
class Result:
    format: str
    frames_sent: int
    frames_decoded: int
    by_receiver: Dict[str, int]
    names: List[str]
    tallies: List[Tally]
    wrong: Wrong
    saturated: Dict[str, int]
    ordinary_signals: int
    off_time: int

    def figures(self) -> dict:
        """The result as the matrix and other scripts read it."""
        trackers = {}
        for name, counted in zip(self.names, self.tallies):
            trackers[name] = {"sent": counted.sent, "complete": counted.outcomes["complete"],
                              "partial": counted.outcomes["partial"], "rejected": counted.outcomes["rejected"],
                              "lost": counted.lost, "split": counted.split, "foreign": counted.foreign}
        return {"format": self.format, "frames_sent": self.frames_sent, "frames_decoded": self.frames_decoded,
                "trackers": trackers, "wrong": self.wrong.count, "wrong_unflagged": self.wrong.unflagged,
                "wrong_verified": self.wrong.verified}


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


def trackers_of(plan: Plan, format_name: str) -> List[Tracker]:
    air = plan.conditions
    ours_hz = BANDS[format_name][0]
    early = round(air.other_early_minutes * 60)
    trackers = [Tracker("our tracker", plan.tracker, OURS, ours_hz, plan.launch, plan.hours, plan.seed),
                Tracker("the other tracker", plan.other_tracker, air.other_place, air.other_hz(format_name),
                        plan.launch - early, plan.hours + early / 3600, plan.seed + 1)]
    if air.late_tracker_hz is not None:
        trackers.append(Tracker("the late tracker", plan.other_tracker, LATE, ours_hz + air.late_tracker_hz,
                                plan.launch, plan.hours, plan.seed + 2, slots_late=1))
    return trackers


def archive_rows(receiver: Receiver, decodes: List[Tuple[int, str, str]]) -> List[list]:
    """wsprd's decodes as the public archive holds them once the receiver
    has reported them: one row of its columns each."""
    rows = []
    for start_ms, line, message in decodes:
        words, parts = line.split(), message.split()
        if len(parts) != 3 or not parts[2].isdigit():
            continue  # no call, locator and power: the archive has no row of it
        rows.append([time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(start_ms // 1000)), parts[0], parts[1],
                     int(parts[2]), round(float(words[3]) * 1e6), int(words[1]), receiver.call, receiver.grid])
    return rows


def rehearse(plan: Plan, progress: Callable[[str], None]) -> Result:
    from tolvek_ground.records import Schema
    from tolvek_ground.records.schedule import Schedule
    import framedecode

    schema = Schema.load(plan.schema_path)
    if schema.format not in BANDS:
        raise RehearsalError(f"{plan.schema_path}: a rehearsal flies WSPR or FT4 trackers, not {schema.format}")
    air = plan.conditions
    schedule = Schedule.of(schema)
    _, _, low, high, _ = BANDS[schema.format]
    os.makedirs(plan.work, exist_ok=True)

    def nearest_slot(ms: int) -> int:
        """The slot whose send time lies nearest: a frame sent late or early still goes out in its slot."""
        return schedule.slot_of(ms - schedule.tx_offset_ms + schedule.slot_ms // 2)

    def message(frame: str) -> str:
        if schema.format == "wspr":
            call, grid, power = framedecode.wspr_message(frame)
            return f"{call} {grid} {power}"
        return frame

    progress("flying the trackers")
    trackers = trackers_of(plan, schema.format)
    flights, logs = [], []
    for n, tracker in enumerate(trackers):
        samples = list(flight_model.fly(tracker.switched_on, tracker.hours, *tracker.place, tracker.seed))
        prefix = ("", "other_", "late_")[n]
        log = fly_tracker(tracker.program, samples, os.path.join(plan.work, f"{prefix}flight.txt"),
                          os.path.join(plan.work, f"{prefix}transmit.log"))
        shift = tracker.slots_late * schedule.slot_ms + round(air.time_offset_s * 1000)
        log.frames = [(ms + shift, frame) for ms, frame in log.frames]
        flights.append(samples)
        logs.append(log)
    if not logs[0].frames:
        raise RehearsalError(f"the tracker {plan.tracker!r} sent no frame")

    # Every slot a tracker sent in, with what each receiver hears there. Each
    # part of the air draws from its own stream, so turning one on leaves the
    # others' draws as they were.
    def stream(name: str) -> random.Random:
        return random.Random(f"{plan.seed}:{name}")

    fading, jitter, drift, traffic = stream("fading"), stream("jitter"), stream("drift"), stream("traffic")
    calibration = stream("calibration")
    receivers = list(RECEIVERS[:air.receivers]) + list(FAR_RECEIVERS[:air.far_receivers])
    errors = [calibration.uniform(-air.receiver_error_hz, air.receiver_error_hz) for _ in receivers]
    slots: Dict[int, List[List[Signal]]] = {}
    our_slots: Dict[int, str] = {}
    off_time = 0
    for n, (tracker, log, samples) in enumerate(zip(trackers, logs, flights)):
        for ms, frame in log.frames:
            slot = nearest_slot(ms)
            late = ms - schedule.send_ms(slot)
            if n == 0:
                our_slots[slot] = message(frame)
            off_time += abs(late) > LATE_NOTED_MS[schema.format]
            where = flight_model.at(samples, ms / 1000)
            moved = drift.uniform(-air.drift_hz, air.drift_hz)
            heard = slots.setdefault(slot, [[] for _ in receivers])
            for i, receiver in enumerate(receivers):
                snr = air.propagation.snr_db(receiver, where.latitude, where.longitude, fading)
                hz = tracker.audio_hz + moved + errors[i] + jitter.uniform(-air.report_jitter_hz, air.report_jitter_hz)
                heard[i].append(Signal(message(frame), hz, snr, late))
    ordinary_count = 0
    busy = [tracker.audio_hz for tracker in trackers]
    for slot in sorted(slots):
        extra = ordinary(schema.format, busy, traffic, low, high, air.spacing(schema.format), *air.ordinary)
        ordinary_count += len(extra)
        for i, heard in enumerate(slots[slot]):
            heard.extend(Signal(s.message, s.audio_hz + errors[i], s.snr_db + traffic.randint(-6, 6), 0)
                         for s in extra)

    if schema.format == "wspr":
        from .wspr_radio import WsprRadio
        radio = WsprRadio(plan.work, plan.seed)
    else:
        from .ft4_radio import Ft4Radio
        radio = Ft4Radio(plan.work, plan.seed, plan.fixed_entropy)
    folders = [os.path.join(plan.work, "receivers", receiver.call) for receiver in receivers]
    for folder in folders:
        os.makedirs(folder, exist_ok=True)
    noise = [numpy.random.default_rng([plan.seed, i]) for i in range(len(receivers))]
    ordered = sorted(slots)
    heard_sets: List[set] = [set() for _ in receivers]
    rows: List[list] = []
    try:
        with ThreadPoolExecutor(max_workers=len(receivers)) as pool:
            for first in range(0, len(ordered), CHUNK_SLOTS):
                chunk = ordered[first:first + CHUNK_SLOTS]
                progress(f"slots {first + 1}-{first + len(chunk)} of {len(ordered)} through the radio to "
                         f"{len(receivers)} receivers")
                radio.prepare(sorted({s.message for slot in chunk for heard in slots[slot] for s in heard}))
                decoded = list(pool.map(
                    lambda i: radio.decode(folders[i], [(schedule.start_ms(s), slots[s][i]) for s in chunk], noise[i]),
                    range(len(receivers))))
                for i, decodes in enumerate(decoded):
                    heard_sets[i].update((start_ms, text) for start_ms, _, text in decodes)
                    if schema.format == "ft4":
                        with open(os.path.join(folders[i], radio.log_name), "a") as log_file:
                            log_file.writelines(line + "\n" for _, line, _ in decodes)
                    if air.named_receivers:
                        rows += archive_rows(receivers[i], decodes)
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
    if air.named_receivers:
        archive = os.path.join(plan.work, "archive.csv")
        with open(archive, "w", newline="") as out:
            writer = csv.writer(out, quoting=csv.QUOTE_NONNUMERIC, lineterminator="\n")
            writer.writerow(["time", "tx_sign", "tx_loc", "power", "frequency", "snr", "rx_sign", "rx_loc"])
            writer.writerows(sorted(rows))
        sources = [archive] if rows else []
    else:
        sources = [os.path.join(folder, radio.log_name) for folder in folders
                   if os.path.exists(os.path.join(folder, radio.log_name))]
    if not sources:
        raise RehearsalError("no receiver decoded anything")
    schemas = [plan.schema_path] + ([plan.other_schema_path] if plan.other_schema_path else [])
    ingest = subprocess.run([plan.ground, "ingest", *(option for path in schemas for option in ("--schema", path)),
                             "--db", database, *sources], capture_output=True, text=True)
    if ingest.returncode != 0:
        raise RehearsalError(f"ingest failed: {ingest.stderr.strip()[:500]}")
    with open(os.path.join(plan.work, "ingest.txt"), "w") as out:
        out.write(ingest.stderr)

    def records_of(*flight: str) -> List[dict]:
        listed = subprocess.run([plan.ground, "records", "--db", database, *flight], capture_output=True, text=True)
        if listed.returncode != 0:
            raise RehearsalError(f"records failed: {listed.stderr.strip()[:500]}")
        made = []
        for line in listed.stdout.splitlines():
            record = json.loads(line)
            record["start_seconds"] = parse_time(record["start"])
            made.append(record)
        return made

    per_record = schema.frames_per_record
    sent_by = [records_sent(log.frames, nearest_slot, per_record) for log in logs]
    slot_of = lambda seconds: schedule.slot_of(round(seconds * 1000))  # noqa: E731
    if plan.other_schema_path:
        # Two flights: each judged by its own tracker's records alone.
        names = [Schema.load(path).flight_name for path in schemas]
        tallies, wrong = tally(records_of("--schema", names[0]), slot_of, sent_by, own=0)
        theirs, their_wrong = tally(records_of("--schema", names[1]), slot_of, sent_by, own=1)
        tallies[1:] = theirs[1:]
        wrong.records += their_wrong.records
    else:
        tallies, wrong = tally(records_of(), slot_of, sent_by)
    with open(os.path.join(plan.work, "wrong.jsonl"), "w") as out:
        out.writelines(json.dumps({k: v for k, v in record.items() if k != "start_seconds"}) + "\n"
                       for record in wrong.records)
    saturated: Dict[str, int] = {}
    for mask in logs[0].saturated:
        for i, field_ in enumerate(schema.fields):
            if mask >> i & 1:
                saturated[field_.name] = saturated.get(field_.name, 0) + 1
    return Result(schema.format, len(logs[0].frames), len(decoded_slots), by_receiver,
                  [tracker.name for tracker in trackers], tallies, wrong, saturated, ordinary_count, off_time)


def report(plan: Plan, result: Result) -> List[str]:
    def line(name: str, counted: Tally) -> str:
        o = counted.outcomes
        return (f"{name}: {counted.sent} records sent: {o['complete']} complete and exact, {o['partial']} partial, "
                f"{counted.lost} lost, {o['rejected']} rejected" + (
                    f" ({counted.split} more partial records of the same starts)" if counted.split else "") + (
                    f"; {counted.foreign} partial records of another tracker's frames in its flight"
                    if counted.foreign else ""))

    decoded = result.frames_decoded
    share = f" ({100 * decoded / result.frames_sent:.0f}%)" if result.frames_sent else ""
    air = plan.conditions
    receivers = f"{air.receivers} receivers" + (f" and {air.far_receivers} far" if air.far_receivers else "")
    lines = [f"rehearsal: {result.format.upper()}, {plan.hours:g} h from {iso_ms(plan.launch * 1000)}, {receivers}"]
    described = air.described()
    if described:
        lines.append(f"air: {described}")
    lines += [f"frames sent {result.frames_sent}, decoded {decoded}{share}; by receiver "
              + ", ".join(f"{call} {n}" for call, n in result.by_receiver.items())]
    lines += [line(name, counted) for name, counted in zip(result.names, result.tallies)]
    wrong = result.wrong
    lines += [f"records wrong: {wrong.count}" + (
                  f" ({wrong.count - wrong.unflagged} marked ambiguous, {wrong.unflagged} not; "
                  f"{wrong.verified} verified)" if wrong.count else ""),
              f"ordinary stations' signals in the same slots: {result.ordinary_signals}"]
    if result.off_time:
        lines.append(f"frames sent more than {LATE_NOTED_MS[result.format] / 1000:g} s off their send time "
                     f"(through the radio as sent): {result.off_time}")
    if result.saturated:
        lines.append("records with saturated fields: " + ", ".join(f"{n} {name}" for name, n in result.saturated.items()))
    return lines

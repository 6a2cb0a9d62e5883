#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes a synthetic WSPR spot file with the mix a real day holds.

Per 2-minute slot: ordinary stations heard by many receivers; telemetry of
the 600-channel scheme (call signs starting 0, 1 or Q with a digit third,
about a third of which pass our WSPR frame check); our records, made by
``Schema.encode`` from random values, with frames lost and each frame
reported by tens to a hundred receivers, each with its own calibration error
(a few of them badly off); and false decodes that look like our frames.
Spots arrive late as in the archive, which takes late uploads as they come:
a share of them (--late) is written among later slots' spots, most a few
minutes late, some more than an hour (--late-hour) and some a day
(--late-day). The candidate load, the spots that pass a WSPR frame's quick
filter, is set by the 600-channel transmitters heard per slot (--channels)
and the false decodes (--false-decodes); a crowded month has more of both.

    PYTHONPATH=build/default/python python3 bench/make_spots.py \\
        --schema examples/tracker.json --spots 1000000 -o spots.csv [--gzip]

Formats: wsprnet (the archive's 15 columns), clickhouse-csv, clickhouse-tsv,
clickhouse-json (query results on the table wspr.rx), and one station's own
wsprd files, wsprd-spots (wspr_spots.txt) and all-wspr (ALL_WSPR.TXT as
WSJT-X 2.0 and later write it), which hold what its one receiver heard. The
same --seed gives the same file.
"""

from __future__ import annotations

import argparse
import csv
import gzip
import io
import json
import random
import string
import sys
from dataclasses import dataclass
from typing import Iterator, NamedTuple, Optional, TextIO

import framedecode
from tolvek_ground.records import Schema

FORMATS = ("wsprnet", "clickhouse-csv", "clickhouse-tsv", "clickhouse-json", "wsprd-spots", "all-wspr")
CLICKHOUSE_COLUMNS = ("time", "band", "rx_sign", "rx_lat", "rx_lon", "rx_loc", "tx_sign", "tx_lat", "tx_lon",
                      "tx_loc", "distance", "azimuth", "rx_azimuth", "frequency", "power", "snr", "drift",
                      "version", "code")

SLOT_SECONDS = 120
DIAL_HZ = 14_095_600                          # 20 m; WSPR signals lie 1400 ... 1600 Hz above it
START_TIME = 1_798_000_080                    # an even minute in 2026
OWN_ERROR_HZ = 1.5                            # the calibration error of the station writing wsprd files
LATE = 0.027                                  # the archive's spots out of time order
LATE_HOUR = 0.0028                            # of them, more than an hour late
LATE_DAY = 0.0003                             # of those, a day late
CHANNELS = 20                                 # 600-channel transmitters heard per slot
FALSE_DECODES = 3                             # per slot
LETTERS = string.ascii_uppercase
PREFIXES = ("K", "W", "N", "AA", "KD", "DL", "DK", "G", "M", "F", "EA", "I", "PA", "ON", "OH", "SM", "LA", "VK",
            "ZL", "JA", "VE", "PY", "LU", "ZS", "UA", "SP", "OK", "HB9", "OE", "YO")


@dataclass(frozen=True)
class Receiver:
    call: str
    grid: str
    error_hz: float                           # its calibration error


class Spot(NamedTuple):
    time: int
    reporter: Receiver
    snr: int
    frequency_hz: float
    callsign: str
    grid: str
    power: int
    drift: int


def _grid4(rng: random.Random) -> str:
    return rng.choice("ABCDEFGHIJKLMNOPQR") + rng.choice("ABCDEFGHIJKLMNOPQR") + str(rng.randrange(10)) + str(rng.randrange(10))


def _grid6(rng: random.Random) -> str:
    return _grid4(rng) + rng.choice("abcdefghijklmnopqrstuvwx") + rng.choice("abcdefghijklmnopqrstuvwx")


def _ordinary_call(rng: random.Random) -> str:
    call = rng.choice(PREFIXES) + str(rng.randrange(10)) + "".join(rng.choice(LETTERS) for _ in range(rng.randint(1, 3)))
    if rng.random() < 0.03:
        call += rng.choice(("/P", "/M", "/QRP"))
    return call


def _receivers(rng: random.Random, count: int) -> list[Receiver]:
    receivers = []
    for index in range(count):
        # Most receivers are within a few Hz; some are far off.
        error = rng.gauss(0.0, 3.0) if rng.random() < 0.95 else rng.uniform(-150.0, 150.0)
        receivers.append(Receiver(f"{_ordinary_call(rng)}{'' if index % 7 else '/' + str(index % 10)}",
                                  _grid6(rng), error))
    return receivers


def random_values(schema: Schema, rng: random.Random) -> dict[str, object]:
    values: dict[str, object] = {}
    for field in schema.fields:
        if field.kind == "range":
            levels = (field.max - field.min) // (field.step or 1)
            values[field.name] = field.min + rng.randint(0, levels) * (field.step or 1)
        elif field.kind == "bool":
            values[field.name] = rng.random() < 0.5
        elif field.kind == "enum":
            values[field.name] = rng.choice(field.values)
        else:
            values[field.name] = rng.randrange(1 << field.width)
    return values


@dataclass(frozen=True)
class Lateness:
    """Shares of all spots written after later slots' spots."""
    late: float = LATE                        # out of time order at all
    hour: float = LATE_HOUR                   # more than an hour late
    day: float = LATE_DAY                     # a day late

    def __post_init__(self) -> None:
        if not 0 <= self.day <= self.hour <= self.late <= 1:
            raise ValueError("late shares: 0 <= a day <= an hour <= all <= 1")

    def delay(self, rng: random.Random) -> int:
        """Slots a spot is written late, 0 for most."""
        draw = rng.random()
        if draw >= self.late:
            return 0
        hour = 3600 // SLOT_SECONDS
        if draw < self.day:
            return 24 * hour + rng.randrange(hour)
        if draw < self.hour:
            return int(hour * (24 ** rng.random())) + 1      # one to a day late, evenly on a log scale
        return min(hour, 1 + int(rng.expovariate(1 / 3)))    # minutes late, a few slots at most


class Mix:
    """Generates the spots slot by slot."""

    def __init__(self, schema: Schema, rng: random.Random, spots: int, trackers: int,
                 start: int = START_TIME, lateness: Lateness = Lateness(), channels: int = CHANNELS,
                 false_decodes: int = FALSE_DECODES) -> None:
        if schema.format != "wspr":
            raise SystemExit("make_spots.py: only WSPR schemas: the spot archives hold WSPR")
        self.schema = schema
        self.rng = rng
        self.start = start - start % SLOT_SECONDS
        self.receivers = _receivers(rng, 2500)
        # About 5000 spots a slot, as a busy band on a busy day.
        self.slots = max(schema.frames_per_record * schema.interval_slots * 4, spots // 5000)
        self.per_slot = spots / self.slots
        self.stations = [(_ordinary_call(rng), _grid4(rng), rng.choice(framedecode.WSPR_POWER_LEVELS),
                          rng.uniform(1400, 1600)) for _ in range(800)]
        self.telemetry = [self._channel_call() for _ in range(max(300, 3 * channels))]
        self.channels, self.false_decodes, self.lateness = channels, false_decodes, lateness
        self.late: dict[int, list[Spot]] = {}                   # slot written in -> spots of earlier slots
        self.trackers = [rng.uniform(1400, 1600) for _ in range(trackers)]
        self.pending: dict[int, list[tuple[float, str]]] = {}   # slot -> (audio Hz, frame) of our records

    def _channel_call(self) -> tuple[str, float]:
        rng = self.rng
        second = rng.choice(string.digits + LETTERS)
        return (rng.choice("01Q") + second + str(rng.randrange(10)) + "".join(rng.choice(LETTERS) for _ in range(3)),
                rng.uniform(1400, 1600))

    def _plan_records(self, slot: int) -> None:
        schema, rng = self.schema, self.rng
        absolute = self.start // SLOT_SECONDS + slot
        if absolute % schema.start_every != schema.start_offset:
            return
        for audio in self.trackers:
            frames = schema.encode(random_values(schema, rng))
            for position, frame in enumerate(frames):
                if rng.random() < 0.2:                      # lost
                    continue
                self.pending.setdefault(slot + position * schema.interval_slots, []).append((audio, frame))

    def spots(self) -> Iterator[Spot]:
        rng = self.rng
        for slot in range(self.slots):
            batch = self._slot_spots(slot)
            if self.lateness.late > 0:
                written = self.late.pop(slot, [])
                for spot in batch:
                    delay = self.lateness.delay(rng)
                    if delay:
                        self.late.setdefault(slot + delay, []).append(spot)
                    else:
                        written.append(spot)
                batch = written
            rng.shuffle(batch)
            yield from batch
        for slot in sorted(self.late):                      # late beyond the last slot
            yield from self.late.pop(slot)

    def _slot_spots(self, slot: int) -> list[Spot]:
        rng = self.rng
        time = self.start + slot * SLOT_SECONDS
        self._plan_records(slot)
        batch: list[Spot] = []
        target = int(self.per_slot)
        for audio, frame in self.pending.pop(slot, []):
            callsign, grid, power = framedecode.wspr_message(frame)
            for receiver in rng.sample(self.receivers, rng.randint(10, 120)):
                batch.append(self._spot(time, receiver, audio, callsign, grid, power))
        for callsign, audio in rng.sample(self.telemetry, self.channels):
            grid, power = _grid4(rng), rng.choice(framedecode.WSPR_POWER_LEVELS)
            for receiver in rng.sample(self.receivers, rng.randint(5, 40)):
                batch.append(self._spot(time, receiver, audio, callsign, grid, power))
        for _ in range(self.false_decodes):                 # heard once
            callsign = rng.choice("01Q") + "".join(rng.choice(string.digits) for _ in range(2)) + \
                "".join(rng.choice(LETTERS) for _ in range(3))
            batch.append(self._spot(time, rng.choice(self.receivers), rng.uniform(1400, 1600), callsign,
                                    _grid4(rng), rng.choice(framedecode.WSPR_POWER_LEVELS)))
        while len(batch) < target:
            callsign, grid, power, audio = rng.choice(self.stations)
            batch.append(self._spot(time, rng.choice(self.receivers), audio, callsign, grid, power))
        return batch

    def _spot(self, time: int, receiver: Receiver, audio: float, callsign: str, grid: str, power: int) -> Spot:
        rng = self.rng
        return Spot(time, receiver, rng.randint(-30, 5), DIAL_HZ + audio + receiver.error_hz + rng.gauss(0.0, 0.5),
                    callsign, grid, power, rng.choice((0, 0, 0, -1, 1)))


def _band(frequency_hz: float) -> int:
    return 14


def write(spots: Iterator[Spot], kind: str, out: TextIO, rng: random.Random) -> int:
    count = 0
    if kind == "wsprnet":
        writer = csv.writer(out, lineterminator="\n")
        spot_id = 8_800_000_000
        for spot in spots:
            spot_id += 1
            writer.writerow((spot_id, spot.time, spot.reporter.call, spot.reporter.grid, spot.snr,
                             f"{spot.frequency_hz / 1e6:.6f}", spot.callsign, spot.grid, spot.power, spot.drift,
                             rng.randint(50, 19000), rng.randint(0, 359), _band(spot.frequency_hz),
                             rng.choice(("2.6.1", "2.7.0", "1.4A Kiwi", "")), 0))
            count += 1
        return count
    if kind in ("clickhouse-csv", "clickhouse-tsv"):
        if kind == "clickhouse-csv":
            writer = csv.writer(out, lineterminator="\n", quoting=csv.QUOTE_NONNUMERIC)
            writer.writerow(CLICKHOUSE_COLUMNS)
            emit = writer.writerow
        else:
            out.write("\t".join(CLICKHOUSE_COLUMNS) + "\n")
            emit = lambda row: out.write("\t".join(str(value) for value in row) + "\n")  # noqa: E731
        for spot in spots:
            emit(_clickhouse_row(spot, rng))
            count += 1
        return count
    if kind == "clickhouse-json":
        for spot in spots:
            out.write(json.dumps(dict(zip(CLICKHOUSE_COLUMNS, _clickhouse_row(spot, rng)))) + "\n")
            count += 1
        return count
    heard: set[tuple[int, str]] = set()
    for spot in spots:
        # One station's receiver hears each transmission once, with its own calibration.
        if (spot.time, spot.callsign) in heard:
            continue
        heard.add((spot.time, spot.callsign))
        own = spot._replace(frequency_hz=spot.frequency_hz - spot.reporter.error_hz + OWN_ERROR_HZ)
        out.write(_wsprd_line(own, kind, rng) + "\n")
        count += 1
    return count


def _wsprd_line(spot: Spot, kind: str, rng: random.Random) -> str:
    import datetime

    moment = datetime.datetime.fromtimestamp(spot.time, datetime.timezone.utc)
    date, hhmm = moment.strftime("%y%m%d"), moment.strftime("%H%M")
    message = f"{spot.callsign} {spot.grid} {spot.power}"
    dt, mhz = rng.uniform(-1.5, 2.5), spot.frequency_hz / 1e6
    if kind == "wsprd-spots":
        # date time sync*10 snr dt MHz message drift cycles jitter
        return (f"{date:>6} {hhmm:>4} {rng.randint(1, 9):3d} {spot.snr:3.0f} {dt:4.1f} {mhz:10.6f}  "
                f"{message:<22} {spot.drift:2d} {rng.randint(1, 10000):5d} {rng.randint(-5, 5):4d}")
    # date time snr dt MHz message drift sync pass blocksize jitter decodetype hard-errors cycles metric
    return (f"{date:>6} {hhmm:>4} {spot.snr:3.0f} {dt:5.2f} {mhz:11.7f}  {message:<22} {spot.drift:2d} "
            f"{rng.uniform(0.1, 0.9):5.2f} {rng.randint(1, 2):2d} {rng.randint(1, 4):2d} {rng.randint(-5, 5):4d} "
            f"{rng.randint(0, 2):2d} {rng.randint(0, 40):3d} {rng.randint(1, 10000):5d} {rng.randint(-60, 900):5d}")


def _clickhouse_row(spot: Spot, rng: random.Random) -> tuple:
    import datetime

    moment = datetime.datetime.fromtimestamp(spot.time, datetime.timezone.utc).strftime("%Y-%m-%d %H:%M:%S")
    return (moment, _band(spot.frequency_hz), spot.reporter.call, round(rng.uniform(-60, 60), 3),
            round(rng.uniform(-180, 180), 3), spot.reporter.grid, spot.callsign, round(rng.uniform(-60, 60), 3),
            round(rng.uniform(-180, 180), 3), spot.grid, rng.randint(50, 19000), rng.randint(0, 359),
            rng.randint(0, 359), int(round(spot.frequency_hz)), spot.power, spot.snr, spot.drift,
            rng.choice(("2.6.1", "2.7.0", "")), 0)


def make(schema_path: str, spots: int, path: str, kind: str = "wsprnet", *, compress: bool = False,
         seed: int = 1, trackers: int = 3, start: int = START_TIME, lateness: Lateness = Lateness(),
         channels: int = CHANNELS, false_decodes: int = FALSE_DECODES) -> int:
    """Writes the file, its first slot at ``start``; returns how many spots it holds."""
    rng = random.Random(seed)
    mix = Mix(Schema.load(schema_path), rng, spots, trackers, start, lateness, channels, false_decodes)
    raw: Optional[io.BufferedWriter] = None
    if compress:
        raw = gzip.open(path, "wb", compresslevel=6)
        out: TextIO = io.TextIOWrapper(raw, encoding="utf-8", newline="")
    else:
        out = open(path, "w", encoding="utf-8", newline="")
    with out:
        # The columns that do not matter come from a generator of their own,
        # so that every format holds the same spots for the same seed.
        return write(mix.spots(), kind, out, random.Random(seed + 1))


def main(argv: Optional[list[str]] = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--schema", required=True, help="the schema of our records (JSON)")
    parser.add_argument("--spots", type=int, default=1_000_000, help="about how many spots (default %(default)s)")
    parser.add_argument("--format", choices=FORMATS, default="wsprnet")
    parser.add_argument("--gzip", action="store_true", help="compress the file")
    parser.add_argument("--trackers", type=int, default=3, help="our transmitters on the air (default %(default)s)")
    parser.add_argument("--channels", type=int, default=CHANNELS,
                        help="600-channel transmitters heard per slot (default %(default)s)")
    parser.add_argument("--false-decodes", type=int, default=FALSE_DECODES,
                        help="false decodes like our frames per slot (default %(default)s)")
    parser.add_argument("--late", type=float, default=LATE,
                        help="share of spots written after later slots' spots (default %(default)s, as the archive)")
    parser.add_argument("--late-hour", type=float,
                        help=f"share of spots more than an hour late (default {LATE_HOUR}, at most --late)")
    parser.add_argument("--late-day", type=float,
                        help=f"share of spots a day late (default {LATE_DAY}, at most --late-hour)")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--start", type=int, default=START_TIME,
                        help="Unix seconds of the first slot (default %(default)s, in 2026)")
    parser.add_argument("-o", "--output", required=True)
    args = parser.parse_args(argv)
    try:
        hour = min(LATE_HOUR, args.late) if args.late_hour is None else args.late_hour
        lateness = Lateness(args.late, hour, min(LATE_DAY, hour) if args.late_day is None else args.late_day)
    except ValueError as error:
        parser.error(str(error))
    if args.channels < 0 or args.false_decodes < 0:
        parser.error("--channels and --false-decodes: 0 or more")
    count = make(args.schema, args.spots, args.output, args.format, compress=args.gzip, seed=args.seed,
                 trackers=args.trackers, start=args.start, lateness=lateness, channels=args.channels,
                 false_decodes=args.false_decodes)
    print(f"{args.output}: {count} spots", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())

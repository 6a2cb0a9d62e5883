# SPDX-License-Identifier: MIT
"""A private ClickHouse server holding a table shaped like the public
archive's wspr.rx, loaded with a synthetic stretch of spots and with rows
that nearly are our frames; and ways to run the program and read results."""

from __future__ import annotations

import os
import subprocess
import sys
import tempfile
from typing import Iterable, Optional

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..")
sys.path.insert(0, os.path.join(ROOT, "bench"))

import framedecode  # noqa: E402
import make_spots  # noqa: E402
from local_clickhouse import LocalClickHouse  # noqa: E402,F401
from tolvek_ground.records import Schema  # noqa: E402

SCHEMA_PATH = os.path.join(ROOT, "examples", "tracker.json")
SCHEMA = Schema.load(SCHEMA_PATH)
BAND = 14
# make_spots starts here; its spots fill a few hours at most.
SINCE = make_spots.START_TIME - 3600
UNTIL = make_spots.START_TIME + 6 * 3600
NEAR_MISS_TIME = make_spots.START_TIME + 7200  # apart from the synthetic slots

LEVELS = framedecode.WSPR_POWER_LEVELS
_RADICES = (10, 10, 26, 26, 26, 18, 18, 10, 10, 19)
_FIRSTS = "00AAAAA00"


def fields_of_value(value: int, sequence: str = "Q") -> tuple[str, str, int]:
    """The call sign, locator and power whose frame carries ``value``
    (any value below the digits' product, also those too large for a frame)."""
    digits = []
    for radix in reversed(_RADICES):
        digits.append(value % radix)
        value //= radix
    assert value == 0, "beyond every frame's digits"
    digits.reverse()
    chars = [chr(ord(first) + digit) for first, digit in zip(_FIRSTS, digits)]
    return sequence + "".join(chars[:5]), "".join(chars[5:9]), LEVELS[digits[9]]


def near_misses() -> list[tuple[bytes, bytes, int]]:
    """(tx_sign, tx_loc, power) of frames and of texts that nearly are one."""
    call, locator, power = b"Q01ABC", b"FN30", 23
    rows = [(call, locator, power)]
    # Each place's alphabet edges and what lies just outside them, other
    # scripts, blanks, case, NUL and bytes that are no UTF-8.
    odd = [b" ", b"\x00", b"\xff", "é".encode(), "А".encode(), "０".encode(), b"a", b"z", b"q"]
    alphabets = {0: b"01Q", 1: b"0123456789", 2: b"0123456789", 3: b"AZ", 4: b"AZ", 5: b"AZ"}
    for place, good in alphabets.items():
        edges = {good[:1], good[-1:], bytes([good[0] - 1]), bytes([good[-1] + 1])}
        for ch in sorted(edges) + odd + [b"1", b"Q", b"2", b"R", b"P"]:
            rows.append((call[:place] + ch + call[place + 1:], locator, power))
    for place, good in {0: b"AR", 1: b"AR", 2: b"09", 3: b"09"}.items():
        for ch in [good[:1], good[-1:], bytes([good[0] - 1]), bytes([good[-1] + 1]), b"S", b"s", b"a"] + odd:
            rows.append((call, locator[:place] + ch + locator[place + 1:], power))
    for wrong in (b"Q01AB", b"Q01ABCD", b" Q01ABC", b"Q01ABC ", b"Q01ABC\x00", b"Q01ABC\n", b"", b"Q01ABC/P"):
        rows.append((wrong, locator, power))
    for wrong in (b"FN3", b"FN30ab", b"FN30 ", b"", b"fn30", b"FN30\x00"):
        rows.append((call, wrong, power))
    for level in sorted(set(range(-2, 63)) | {-128, 127}):
        rows.append((call, locator, level))
    # The value bound: frames carry 39 bits; the digits hold about twice that.
    top = 1 << framedecode.frame_bits("wspr")
    largest = 1
    for radix in _RADICES:
        largest *= radix
    for value in (0, 1, top - 2, top - 1, top, top + 1, largest - 1):
        for sequence in "01Q":
            c, g, p = fields_of_value(value, sequence)
            rows.append((c.encode(), g.encode(), p))
    return rows


def _tsv(value: bytes) -> bytes:
    return (value.replace(b"\\", b"\\\\").replace(b"\t", b"\\t").replace(b"\n", b"\\n")
            .replace(b"\x00", b"\\0"))


def write_near_misses(path: str) -> int:
    """The near misses as TabSeparated rows of wspr.rx, one a receiver."""
    with open(path, "wb") as out:
        rows = near_misses()
        for number, (call, locator, power) in enumerate(rows):
            out.write(b"\t".join((
                f"{NEAR_MISS_TIME + 120 * (number % 10)}".encode(), str(BAND).encode(), f"NM{number}".encode(),
                b"50", b"10", b"JO50", _tsv(call), b"40", b"-70", _tsv(locator), b"100", b"90", b"270",
                f"{14_097_000 + number}".encode(), str(power).encode(), b"-12", b"0", b"2.6.1", b"0")) + b"\n")
    return len(rows)


def load(server: LocalClickHouse, folder: str, spots: int = 20_000) -> str:
    """Creates wspr.rx and loads a synthetic day's stretch and the near
    misses; returns the file of the synthetic spots (TSVWithNames)."""
    server.create_rx()
    path = os.path.join(folder, "spots.tsv")
    make_spots.make(SCHEMA_PATH, spots, path, "clickhouse-tsv", seed=7)
    server.load("wspr.rx", path)
    # The same spots on another band, which a --band query leaves out.
    # (Columns by place, no aliases: ClickHouse would read an alias "band" in the WHERE.)
    server.execute("INSERT INTO wspr.rx SELECT time, toInt16(7), rx_sign, rx_lat, rx_lon, rx_loc, tx_sign, tx_lat, "
                   "tx_lon, tx_loc, distance, azimuth, rx_azimuth, frequency - 7000000, power, snr, "
                   "drift, version, code FROM wspr.rx WHERE band = 14")
    near = os.path.join(folder, "near.tsv")
    write_near_misses(near)
    server.load("wspr.rx", near, "TabSeparated")
    return path



def start_loaded(**load_options: int) -> tuple[LocalClickHouse, tempfile.TemporaryDirectory]:
    """A started server with the spots loaded, and a folder for results;
    a test module's setUpModule takes them, its tearDownModule gives them
    to stop_loaded."""
    folder = tempfile.TemporaryDirectory()
    server = LocalClickHouse().__enter__()
    try:
        load(server, folder.name, **load_options)
    except BaseException:
        stop_loaded(server, folder)
        raise
    return server, folder


def stop_loaded(server: LocalClickHouse, folder: tempfile.TemporaryDirectory) -> None:
    server.stop()
    folder.cleanup()


def run(*args: str, **kwargs: object) -> subprocess.CompletedProcess:
    """``python3 -m tolvek_ground ARGS``, its output captured as bytes."""
    kwargs.setdefault("timeout", 120)
    kwargs.setdefault("capture_output", True)
    return subprocess.run([sys.executable, "-m", "tolvek_ground", *args], **kwargs)


def query_args(server: LocalClickHouse, *more: str, since: Optional[str] = None,
               until: Optional[str] = None) -> list[str]:
    return ["query", "--schema", SCHEMA_PATH, "--url", server.url, "--since", since or str(SINCE),
            "--until", until or str(UNTIL), "--band", str(BAND), "--pause-seconds", "0", *more]


def lines(data: bytes) -> list[bytes]:
    return [line for line in data.split(b"\n") if line]


def spot_keys(path: str) -> "list[tuple]":
    """The spots of a file of query results, as the ClickHouse reader gives them."""
    from tolvek_ground.spots import open_spots

    with open_spots(path, "clickhouse-tsv") as spots:
        return [(s.time, s.callsign, s.locator, s.power_dbm, s.reporter, s.frequency_hz) for s in spots]


__all__: Iterable[str] = ()

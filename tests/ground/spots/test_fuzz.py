# SPDX-License-Identifier: MIT
"""Mutated bytes of every fixture, read as every kind: only counted skips or
well-formed Spots may come out, never an exception (bounded and seeded)."""
from __future__ import annotations

import gzip
import io
import math
import random
import re
import unittest
from unittest import mock

from support import FIXTURE_KINDS, TempFiles, fixture_bytes
from tolvek_ground.spots import KINDS, QuickFilter, ReadStats, SourceError, Spot, clickhouse, open_spots, wsprnet
from tolvek_ground.spots.lines import Lines
from tolvek_ground.spots.readers import READERS
from tolvek_ground.spots.reading import read

MUTATIONS_PER_FIXTURE = 150
SEED = 20240301

# Bytes that matter to one reader or another.
SPECIAL = [b",", b"\t", b"\n", b"\r\n", b'"', b"\\", b"{", b"}", b":", b" ", b"\x00", b"\xff", b"\xc3",
           b"-", b".", b"e", b"nan", b"inf", b"9" * 30, b"9" * 400, b"<...>", b"_", "Д".encode(), "²".encode()]


# A number standing as a field of its own (not the digits inside a call sign
# or a date stamp), in any of the layouts.
NUMBER = re.compile(r"(?<![\w.])[-+]?\d+(?:\.\d+)?(?![\w.])")
# Beyond a double, beyond the digits int() converts, and negative ones.
HUGE = ("9" * 400, "9" * 5000, "-" + "9" * 400, "-" + "9" * 5000)
NEGATIVE = "-1"


def read_lines(kind: str, lines: list) -> tuple[list, ReadStats]:
    """A reader on lines as they are, without the length cap of a file."""
    stats = ReadStats()
    return list(read(READERS[kind], lines, "mutated", stats)), stats


def mutate(rng: random.Random, data: bytes) -> bytes:
    data = bytearray(data)
    for _ in range(rng.randrange(1, 8)):
        op = rng.randrange(6)
        at = rng.randrange(len(data) + 1)
        if op == 0 and data:  # flip a byte
            data[min(at, len(data) - 1)] = rng.randrange(256)
        elif op == 1:  # insert a special byte string
            data[at:at] = rng.choice(SPECIAL)
        elif op == 2:  # delete a run
            del data[at:at + rng.randrange(1, 40)]
        elif op == 3:  # duplicate a run
            data[at:at] = data[at:at + rng.randrange(1, 200)]
        elif op == 4:  # truncate
            del data[at:]
        else:  # random bytes
            data[at:at] = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 16)))
    return bytes(data)


class FuzzTest(TempFiles, unittest.TestCase):
    def check(self, spots: list, stats) -> None:
        for spot in spots:
            self.assertIsInstance(spot, Spot)
            self.assertIs(type(spot.time), int)
            self.assertIs(type(spot.snr), int)
            self.assertIs(type(spot.line), int)
            self.assertIs(type(spot.frequency_hz), float)
            self.assertTrue(math.isfinite(spot.frequency_hz) and spot.frequency_hz > 0)
            self.assertIn(spot.mode, ("wspr", "ft4", "jt9"))
            self.assertTrue(spot.power_dbm is None or type(spot.power_dbm) is int)
            for text in (spot.reporter, spot.reporter_grid, spot.callsign, spot.locator, spot.message):
                self.assertIs(type(text), str)
                self.assertNotIn("\ufffd", text)
            self.assertTrue(1 <= spot.line <= stats.lines)
        self.assertEqual(stats.lines, stats.spots + sum(stats.skipped.values()))

    def test_mutated_fixtures_as_every_kind(self):
        rng = random.Random(SEED)
        for name in FIXTURE_KINDS:
            original = fixture_bytes(name)
            for i in range(MUTATIONS_PER_FIXTURE):
                data = mutate(rng, original)
                if rng.random() < 0.2:
                    data = gzip.compress(data)
                    if rng.random() < 0.5:
                        data = mutate(rng, data)  # damaged compression too
                path = self.write(data)
                for kind in (None,) + KINDS:
                    with self.subTest(name, mutation=i, kind=kind):
                        try:
                            f = open_spots(path, kind, keep=None if rng.random() < 0.7 else QuickFilter(None, lambda s: len(s) % 2 == 0))
                        except SourceError:
                            continue
                        with f:
                            spots = list(f)
                        self.check(spots, f.stats)

    def test_no_number_in_any_field_raises(self):
        # Each numeric field of each spot line in turn, through each reader:
        # the line is still counted, and is skipped or read as a spot that
        # took none of its values from the number no field can hold.
        tried = 0
        for name, own_kind in FIXTURE_KINDS.items():
            lines = list(Lines(io.BytesIO(fixture_bytes(name)), cap=1 << 20))
            originals = {kind: read_lines(kind, lines) for kind in KINDS}
            for n in sorted({spot.line for spot in originals[own_kind][0]}):
                line = lines[n - 1]
                for field in NUMBER.finditer(line):
                    for value in HUGE + (NEGATIVE,):
                        mutated = lines[:n - 1] + [line[:field.start()] + value + line[field.end():]] + lines[n:]
                        for kind in KINDS:
                            tried += 1
                            with self.subTest(name, line=n, field=field.group(), value=value[:6], kind=kind):
                                spots, stats = read_lines(kind, mutated)
                                self.check(spots, stats)
                                want, want_stats = originals[kind]
                                self.assertEqual(stats.lines, want_stats.lines)
                                self.assertEqual([s for s in spots if s.line != n], [s for s in want if s.line != n])
                                now = [s for s in spots if s.line == n]
                                before = [s for s in want if s.line == n]
                                if not now:
                                    self.assertEqual(sum(stats.skipped.values()),
                                                     sum(want_stats.skipped.values()) + len(before))
                                elif value != NEGATIVE:
                                    numbers = [(s.time, s.frequency_hz, s.snr, s.power_dbm) for s in now]
                                    self.assertEqual(numbers, [(s.time, s.frequency_hz, s.snr, s.power_dbm)
                                                               for s in before])
        self.assertGreater(tried, 10_000)


class InlineConversionTest(TempFiles, unittest.TestCase):
    """The readers convert common rows inline for speed and send the rest to
    a strict build(): on any input both must give the same spots."""

    @staticmethod
    def read(path: str, kind: str):
        try:
            with open_spots(path, kind) as f:
                return list(f), f.stats.skipped
        except SourceError:
            return None

    def test_clickhouse_rows_as_the_strict_path_reads_them(self):
        rng = random.Random(SEED + 1)
        for name, kind in FIXTURE_KINDS.items():
            if not kind.startswith("clickhouse"):
                continue
            for i in range(60):
                path = self.write(mutate(rng, fixture_bytes(name)))
                with self.subTest(name, mutation=i):
                    got = self.read(path, kind)
                    # With no slot time remembered, every row takes the strict path.
                    with mock.patch.object(clickhouse._Times, "get", lambda self, text, default=None: None):
                        self.assertEqual(self.read(path, kind), got)

    def test_wsprnet_spots_are_what_build_makes_of_their_lines(self):
        rng = random.Random(SEED + 2)
        for i in range(200):
            data = mutate(rng, fixture_bytes("wsprnet.csv"))
            lines = list(Lines(io.BytesIO(data)))
            got = self.read(self.write(data), "wsprnet")
            for spot in got[0] if got else []:
                with self.subTest(mutation=i, line=lines[spot.line - 1]):
                    text = lines[spot.line - 1]
                    row = text.split(",") if '"' not in text else wsprnet._quoted(text)
                    self.assertEqual(wsprnet.build(row, spot.line), (spot, ""))


if __name__ == "__main__":
    unittest.main()

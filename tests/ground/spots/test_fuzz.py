# SPDX-License-Identifier: MIT
"""Mutated bytes of every fixture, read as every kind: only counted skips or
well-formed Spots may come out, never an exception (bounded and seeded)."""
from __future__ import annotations

import gzip
import io
import math
import random
import unittest
from unittest import mock

from support import FIXTURE_KINDS, TempFiles, fixture_bytes
from tolvek_ground.spots import KINDS, SourceError, Spot, clickhouse, open_spots, wsprnet
from tolvek_ground.spots.lines import Lines

MUTATIONS_PER_FIXTURE = 150
SEED = 20240301

# Bytes that matter to one reader or another.
SPECIAL = [b",", b"\t", b"\n", b"\r\n", b'"', b"\\", b"{", b"}", b":", b" ", b"\x00", b"\xff", b"\xc3",
           b"-", b".", b"e", b"nan", b"inf", b"9" * 30, b"9" * 400, b"<...>", b"_", "Д".encode(), "²".encode()]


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
                            f = open_spots(path, kind, keep=None if rng.random() < 0.7 else lambda s: len(s) % 2 == 0)
                        except SourceError:
                            continue
                        with f:
                            spots = list(f)
                        self.check(spots, f.stats)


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

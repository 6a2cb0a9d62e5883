# SPDX-License-Identifier: MIT
"""Seeded random mutations of the Qt-written datagrams: the reader refuses
or reads each within bounds, and the listener takes them all without a
crash and without a record that is not the one sent."""

from __future__ import annotations

import math
import os
import random
import shutil
import struct
import tempfile
import unittest

from tolvek_ground.live import Listener
from tolvek_ground.live.messages import (
    DAY_MS, BadDatagram, Clear, Decode, Ignored, Status, WsprDecode, read_message)
from tolvek_ground.records import Schema
from tolvek_ground.station import Pipeline, Store

import wsjtx_datagrams as w

SEED = 20261222
ROUNDS = 20_000
FIXTURES = list(w.fixtures().values())

_ABSURD = [struct.pack(">I", 0xFFFFFFFF), struct.pack(">I", 0x7FFFFFFF), struct.pack(">I", DAY_MS),
           struct.pack(">d", math.nan), struct.pack(">d", -math.inf), struct.pack(">Q", 2**64 - 1),
           struct.pack(">i", -(10**9)), b"\x00\x00\x00\x00", b"\xff", b"\xc3\x28"]


def mutate(rng: random.Random, data: bytes) -> bytes:
    buffer = bytearray(data)
    for _ in range(rng.randint(1, 4)):
        choice = rng.randrange(7)
        at = rng.randrange(len(buffer) + 1)
        if choice == 0 and buffer:
            buffer[min(at, len(buffer) - 1)] ^= 1 << rng.randrange(8)
        elif choice == 1:
            del buffer[at:at + rng.randint(1, 8)]
        elif choice == 2:
            buffer[at:at] = bytes(rng.randrange(256) for _ in range(rng.randint(1, 8)))
        elif choice == 3:
            buffer[at:at + 4] = rng.choice(_ABSURD)
        elif choice == 4:
            del buffer[at:]
        elif choice == 5:
            other = rng.choice(FIXTURES)
            buffer[at:] = other[rng.randrange(len(other)):]
        else:
            buffer.extend(b"\x00" * rng.randint(1, 4096))
    return bytes(buffer)


def assert_within_bounds(test: unittest.TestCase, message: object) -> None:
    if isinstance(message, (Decode, WsprDecode)):
        test.assertTrue(0 <= message.time_ms < DAY_MS)
        test.assertTrue(-999 <= message.snr <= 999)
        test.assertTrue(math.isfinite(message.delta_time))
    if isinstance(message, Decode):
        test.assertLessEqual(message.delta_hz, 100_000)
    if isinstance(message, WsprDecode):
        test.assertTrue(0 < message.frequency_hz < 10**12)
    if isinstance(message, Status):
        test.assertTrue(0 < message.dial_hz < 10**12)
    test.assertIsInstance(message, (Decode, WsprDecode, Status, Clear, Ignored))


class MutatedDatagramTest(unittest.TestCase):
    def test_mutated_datagrams_are_refused_or_read_within_bounds(self) -> None:
        rng = random.Random(SEED)
        refused = 0
        for _ in range(ROUNDS):
            data = mutate(rng, rng.choice(FIXTURES))
            try:
                message = read_message(data)
            except BadDatagram as error:
                self.assertTrue(error.reason)
                refused += 1
                continue
            assert_within_bounds(self, message)
        # The mutations reach both sides.
        self.assertGreater(refused, ROUNDS // 10)
        self.assertLess(refused, ROUNDS)

    def test_the_listener_takes_mutated_traffic_and_prints_only_the_record_sent(self) -> None:
        folder = tempfile.mkdtemp(prefix="tolvek-listen-fuzz-")
        self.addCleanup(shutil.rmtree, folder)
        schema = Schema.load(w.FT4_SCHEMA)
        rng = random.Random(SEED + 1)
        fixtures = w.fixtures()
        sent = [fixtures[name] for name in ("status", "ft4_frame0", "ft4_frame1", "ft4_frame2")]
        shown: list = []
        with Store(os.path.join(folder, "station.db")) as store:
            pipeline = Pipeline(store, schema)
            listener = Listener(pipeline, pipeline.feed("udp://test", "wsjtx-udp"), 7.5, shown.append)
            now = 20_000 * 86_400 + 13 * 3600.0      # an hour after the record's slots
            refused = 0
            for round_number in range(ROUNDS // 4):
                data = mutate(rng, rng.choice(FIXTURES))
                try:
                    read_message(data)
                except BadDatagram:
                    refused += 1
                listener.take(data, now)
                if round_number % 100 == 99:
                    listener.commit()
                    listener.emit(now)
            for data in sent:
                listener.take(data, now)
            listener.finish()
            listener.commit(done=True)
            listener.emit(now)
        self.assertEqual(listener.counts.datagrams, ROUNDS // 4 + len(sent))
        self.assertEqual(sum(listener.counts.dropped.values()), refused)
        self.assertGreater(listener.counts.used, 100)     # mutated decodes that still read went on as spots
        complete = [row for row in shown if row.status == "complete"]
        self.assertIn(w.FT4_FRAMES, [list(row.frames) for row in complete])
        for row in complete:
            self.assertEqual(row.fields, w.VALUES, row)


if __name__ == "__main__":
    unittest.main()

# SPDX-License-Identifier: MIT
"""Seeded random damage to a spot file: ingest never fails on content, keeps
the database whole, accounts for every line and stores only records whose
frames are frames and whose fields are those frames' fields."""

from __future__ import annotations

import os
import random
import sqlite3
import tempfile
import unittest

import framedecode
import station_fixture as fixture
from tolvek_ground import station
from tolvek_ground.spots import SourceError
from tolvek_ground.station import Pipeline, Store

JUNK = (b"\x00", b"\xff\xfe", b",", b'"', b"\n", b"\r", b" ", b"-1", b"99999999999999999999", b"\xc3\xa9", b"Q0")


def damaged(data: bytes, rng: random.Random) -> bytes:
    buffer = bytearray(data)
    for _ in range(rng.randint(1, 8)):
        at = rng.randrange(len(buffer) + 1)
        choice = rng.randrange(5)
        if choice == 0 and buffer:
            buffer[min(at, len(buffer) - 1)] ^= 1 << rng.randrange(8)
        elif choice == 1:
            buffer[at:at] = rng.choice(JUNK)
        elif choice == 2:
            del buffer[at:at + rng.randint(1, 40)]
        elif choice == 3:
            end = buffer.find(b"\n", at)
            if end > 0:
                buffer[at:at] = buffer[at:end + 1]             # a line, or its tail, twice
        else:
            buffer[at:at] = bytes(rng.randrange(256) for _ in range(rng.randint(1, 12)))
    return bytes(buffer)


class MutatedSourcesTest(unittest.TestCase):
    def test_damaged_files(self) -> None:
        lines = fixture.ordinary_lines(6)
        for record in range(3):
            lines += fixture.record_lines(record, present=(0, 2) if record == 1 else None)
        original = ("\n".join(lines) + "\n").encode()
        rng = random.Random(20261222)
        read = 0
        with tempfile.TemporaryDirectory() as folder:
            for iteration in range(60):
                path = os.path.join(folder, f"spots-{iteration}.csv")
                with open(path, "wb") as out:
                    out.write(damaged(original, rng))
                database = os.path.join(folder, f"station-{iteration}.db")
                with self.subTest(iteration=iteration):
                    try:
                        sources = station.Sources([path])
                    except SourceError:
                        continue                                # damaged beyond recognition: bad input
                    with sources, Store(database) as store:
                        summary = station.ingest(Pipeline(store, fixture.SCHEMA), sources.items, batch_lines=7)
                        stored = list(store.records())
                    read += 1
                    (source,) = summary.sources
                    self.assertEqual(source.lines, source.spots + sum(source.skipped.values()))
                    with sqlite3.connect(database) as db:
                        self.assertEqual(db.execute("PRAGMA integrity_check").fetchone(), ("ok",))
                    for row in stored:
                        received = [frame for frame in row.frames if frame is not None]
                        self.assertTrue(all(framedecode.is_wspr_frame(frame) for frame in received), row)
                        self.assertEqual(row.missing, tuple(i for i, f in enumerate(row.frames) if f is None))
                        if row.status == "complete":
                            self.assertEqual(row.fields, fixture.SCHEMA.decode(list(row.frames)))
                        elif row.status == "partial":
                            self.assertEqual(row.fields, fixture.SCHEMA.decode_frames(list(row.frames)).fields)
        self.assertGreater(read, 30)                            # most damage leaves a readable file


if __name__ == "__main__":
    unittest.main()

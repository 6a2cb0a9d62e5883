# SPDX-License-Identifier: MIT
"""Seeded random traffic: our records among others' frames, losses, stray
decodes and badly calibrated receivers. Whatever comes in, the records obey
the rules, and every record sent whole comes out whole."""

from __future__ import annotations

import random
import unittest

from tolvek_ground.assemble import assemble, candidate_frames

from traffic import RECEIVERS, START, TRACKER, spots, texts, tracker_values


def traffic(seed: int):
    """Spots of a random hour and a half, and the records sent whole."""
    rng = random.Random(seed)
    offsets = {reporter: rng.uniform(-6, 6) for reporter in RECEIVERS}
    for reporter in rng.sample(RECEIVERS, 5):
        offsets[reporter] = rng.choice((-1, 1)) * rng.uniform(80, 200)
    heard, whole = [], []
    for n in range(rng.randint(5, 9)):
        values = tracker_values(rng.randrange(64))
        values["altitude_m"] = 20 * rng.randrange(1051)
        values["longitude_e4"] = 20 * rng.randrange(-90000, 90001)
        frames = TRACKER.encode(values)
        start = START + 5 * n
        frequency = 14_097_000.0 + rng.uniform(0, 200)
        lost = {position for position in range(3) if rng.random() < 0.15}
        if not lost:
            whole.append((start * 120, frames, values))
        for position, frame in enumerate(frames):
            if position not in lost:
                heard += spots(TRACKER, frame, start + position, rng.sample(RECEIVERS, rng.randint(1, 40)), frequency, offsets=offsets)
    for _ in range(rng.randint(20, 60)):
        # Others' frames that pass the frame check, and stray decodes.
        values = tracker_values(rng.randrange(64))
        values["latitude_e4"] = 20 * rng.randrange(-45000, 45001)  # elsewhere, so no text of ours
        frame = TRACKER.encode(values)[rng.randrange(3)]
        reporters = rng.sample(RECEIVERS, rng.choice((1, 1, 3, 15)))
        heard += spots(TRACKER, frame, START + rng.randrange(50), reporters, 14_097_000.0 + rng.uniform(0, 200), offsets=offsets)
    rng.shuffle(heard)
    return heard, whole


class RandomTrafficTest(unittest.TestCase):
    def test_records_obey_the_rules(self) -> None:
        for seed in range(25):
            with self.subTest(seed=seed):
                heard, whole = traffic(seed)
                frames = candidate_frames(heard, TRACKER)
                result = assemble(frames, TRACKER)
                self.assertEqual(
                    [(r.start, texts(r), r.status) for r in assemble(frames[::-1], TRACKER)],
                    [(r.start, texts(r), r.status) for r in result],
                )
                used = []
                for record in result:
                    start = record.start // 120
                    self.assertEqual(start % TRACKER.start_every, TRACKER.start_offset)
                    for position, frame in enumerate(record.frames):
                        if frame is not None:
                            self.assertEqual((frame.slot, frame.sequence), (start + position, TRACKER.sequence_index(position)))
                            used.append((frame.slot, frame.text))
                    self.assertEqual(record.missing, tuple(i for i, f in enumerate(record.frames) if f is None))
                    self.assertEqual(record.status == "partial", bool(record.missing) and record.status != "rejected")
                    if record.status == "complete":
                        self.assertTrue(record.verified)
                        self.assertEqual(TRACKER.decode(texts(record)), record.fields)
                self.assertEqual(len(used), len(set(used)), "a frame in two records")
                complete = {(r.start, tuple(texts(r))): r.fields for r in result if r.status == "complete"}
                for start, frames_sent, values in whole:
                    self.assertEqual(complete.get((start, tuple(frames_sent))), values)


if __name__ == "__main__":
    unittest.main()

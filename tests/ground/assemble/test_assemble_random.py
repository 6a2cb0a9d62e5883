# SPDX-License-Identifier: MIT
"""Seeded random traffic: our records among others' frames, losses, stray
decodes and badly calibrated receivers. Whatever comes in, the records obey
the rules, and every record sent whole comes out whole."""

from __future__ import annotations

import random
import unittest

from tolvek_ground.assemble import assemble, candidate_frames

from traffic import RECEIVERS, START, TRACKER, TRACKER_CRC8, TRACKER_CRC16, spots, texts, tracker_values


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
                reporters = rng.sample(RECEIVERS, rng.randint(1, 40))
                heard += spots(TRACKER, frame, start + position, reporters, frequency, offsets=offsets)
    for _ in range(rng.randint(20, 60)):
        # Others' frames that pass the frame check, and stray decodes.
        values = tracker_values(rng.randrange(64))
        values["latitude_e4"] = 20 * rng.randrange(-45000, 45001)  # elsewhere, so no text of ours
        frame = TRACKER.encode(values)[rng.randrange(3)]
        reporters = rng.sample(RECEIVERS, rng.choice((1, 1, 3, 15)))
        frequency = 14_097_000.0 + rng.uniform(0, 200)
        heard += spots(TRACKER, frame, START + rng.randrange(50), reporters, frequency, offsets=offsets)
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
                            expected = (start + position, TRACKER.sequence_index(position))
                            self.assertEqual((frame.slot, frame.sequence), expected)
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



def two_trackers(schema, seed: int):
    """Spots of two trackers of one schema a few Hz apart, switched on at
    different times (their counters differ), with losses, receivers' own
    errors and jitter; and the records each sent, by start."""
    rng = random.Random(seed)
    offsets = {reporter: rng.uniform(-6, 6) for reporter in RECEIVERS}
    apart = rng.choice((0.0, 2.0, 5.0, 8.0))
    heard, sent = [], {}
    for n in range(rng.randint(4, 8)):
        start = START + 5 * n
        for tracker, frequency in ((0, 14_097_100.0), (1, 14_097_100.0 + apart)):
            values = tracker_values((n + 17 * tracker) % 64)
            values["altitude_m"] = 20 * rng.randrange(1051)
            values["speed_kmh"] = 2 * rng.randrange(151)
            frames = schema.encode(values)
            sent.setdefault(start, []).append(frames)
            for position, frame in enumerate(frames):
                if rng.random() < 0.2:
                    continue
                for reporter in rng.sample(RECEIVERS[:30], rng.randint(1, 12)):
                    jitter = {reporter: offsets[reporter] + rng.uniform(-1.5, 1.5)}
                    heard += spots(schema, frame, start + position, [reporter], frequency, offsets=jitter)
    return heard, sent


class TwoTrackersTest(unittest.TestCase):
    def test_no_wrong_record_claims_to_be_sound(self) -> None:
        # An 8-bit check lets one wrong combination in 256 through: where
        # no other combination passes, nothing tells it from a sound record
        # but its audit. A 16-bit check lets one in 65536 through.
        for schema in (TRACKER_CRC8, TRACKER_CRC16):
            wrong = flagged = lone = 0
            for seed in range(60):
                heard, sent = two_trackers(schema, seed)
                for record in assemble(candidate_frames(heard, schema), schema):
                    if record.status == "rejected":
                        continue
                    held = texts(record)
                    whole = any(all(text is None or text == frames[i] for i, text in enumerate(held))
                                for frames in sent.get(record.start // 120, []))
                    if not record.ambiguous and record.status == "complete":
                        self.assertTrue(record.verified)
                        self.assertGreaterEqual(record.audit.passed, 1)
                    if whole:
                        continue
                    wrong += 1
                    if record.ambiguous:
                        flagged += 1
                        self.assertFalse(record.verified, record)
                        self.assertIsNotNone(record.reason)
                    else:
                        with self.subTest(seed=seed, check=schema.check):
                            self.assertEqual((schema.check, record.verified), ("crc8", True), record)
                            self.assertAlmostEqual(record.audit.false_pass, record.audit.combinations / 256)
                        lone += 1
            with self.subTest(check=schema.check):
                # The traffic makes the faults it looks for.
                self.assertGreater(flagged, 10)
                self.assertLess(lone, 4)

if __name__ == "__main__":
    unittest.main()

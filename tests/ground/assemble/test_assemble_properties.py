# SPDX-License-Identifier: MIT
"""What callers rely on: same frames, same records; later frames complete a
record; back-to-back records keep their frames; the search is bounded."""

from __future__ import annotations

import copy
import json
import random
import unittest

from tolvek_ground import Schema
from tolvek_ground.assemble import DEFAULT_TOLERANCES, Tolerances, assemble, candidate_frames
from tolvek_ground.assemble import search

from traffic import EXAMPLES, FREQUENCY, RECEIVERS, SIX, START, TRACKER, spots, texts, tracker_values, transmit


# One frame a record.
PROBE1 = Schema.from_dict({"name": "ping", "format": "wspr", "fields": [{"name": "a", "bits": 30}]})


def summary(records):
    return [
        (r.start, r.status, texts(r), r.missing, r.verified, r.ambiguous, r.reason, r.receivers, r.fields)
        for r in records
    ]


class PureFunctionTest(unittest.TestCase):
    def test_the_same_frames_in_any_order_give_the_same_records_and_stay_untouched(self) -> None:
        heard = []
        for n in range(4):  # four records, ten minutes apart, one with a frame lost
            heard += transmit(TRACKER, TRACKER.encode(tracker_values(n)), START + 5 * n, lost=[1] if n == 2 else [])
        heard += spots(TRACKER, TRACKER.encode(tracker_values(40))[1], START + 1, RECEIVERS[:8], FREQUENCY + 90)
        heard += spots(TRACKER, TRACKER.encode(tracker_values(41))[2], START + 7, RECEIVERS[:20])
        frames = candidate_frames(heard, TRACKER)
        before = copy.deepcopy(frames)
        expected = summary(assemble(frames, TRACKER))
        self.assertEqual(frames, before)
        ours = [row[1] for row in expected if row[2][0] is not None]
        self.assertEqual(ours, ["complete", "complete", "partial", "complete"])
        rng = random.Random(3)
        for _ in range(5):
            shuffled = frames[:]
            rng.shuffle(shuffled)
            self.assertEqual(summary(assemble(shuffled, TRACKER)), expected)

    def test_readings_kept_from_call_to_call_serve_their_own_schema_alone(self) -> None:
        # A flight key changes what the check passes for, not the layout.
        keyed = Schema.from_dict({**json.loads((EXAMPLES / "tracker.json").read_text()), "flight": "VK3ABC-11"})
        again = Schema.from_dict(json.loads((EXAMPLES / "tracker.json").read_text()))
        frames = candidate_frames(transmit(TRACKER, TRACKER.encode(tracker_values()), START), TRACKER)
        for schema, status in ((TRACKER, "complete"), (keyed, "rejected"), (TRACKER, "complete"), (again, "complete"),
                               (keyed, "rejected")):
            with self.subTest(schema=schema.identity.splitlines()[0], status=status):
                self.assertEqual([(r.status, r.verified) for r in assemble(frames, schema)],
                                 [(status, status == "complete")])

    def test_readings_kept_from_call_to_call_stay_bounded(self) -> None:
        schemas = [Schema.from_dict({"name": f"ping{n}", "format": "wspr", "fields": [{"name": "a", "bits": 30}]})
                   for n in range(search._KEPT_SCHEMAS + 2)]
        for schema in schemas:
            decode = search.Decoder(schema)
            for n in range(search._KEPT_READINGS + 10):
                text = schema.encode({"a": n})[0]
                self.assertEqual(decode([text])[1], {"a": n})
            self.assertLessEqual(len(search._kept_readings(schema)), search._KEPT_READINGS)
        self.assertLessEqual(len(search._kept), search._KEPT_SCHEMAS)

    def test_a_frame_that_arrives_later_completes_the_record(self) -> None:
        frames = TRACKER.encode(tracker_values())
        early = candidate_frames(transmit(TRACKER, frames, START, lost=[2]), TRACKER)
        late = candidate_frames(transmit(TRACKER, frames, START, lost=[0, 1]), TRACKER)
        self.assertEqual([r.status for r in assemble(early, TRACKER)], ["partial"])
        self.assertEqual([(r.status, r.verified) for r in assemble(early + late, TRACKER)], [("complete", True)])


class BackToBackTest(unittest.TestCase):
    """Six frames carry the sequence characters 0, 1, Q twice, so the last
    three frames of one record and the first three of the next look like a
    record too; only the records actually sent may come out."""

    def test_back_to_back_records_keep_their_frames(self) -> None:
        first = SIX.encode({f"f{n}": n for n in range(7)})
        # Small values leave the top bits of the second's frame 2 clear, so it
        # also passes for the last frame of a record starting three slots early.
        second = SIX.encode({f"f{n}": 1 + n for n in range(7)})
        # Without a check, the first record's last half and the second's
        # first half are as good a record, and the first says so.
        cases = {
            "both whole": ([], [("complete", True, first), ("complete", False, second)]),
            "second half of the second lost": (
                [3, 4, 5],
                [("complete", True, first), ("partial", False, second[:3] + [None] * 3)],
            ),
        }
        for name, (lost, expected) in cases.items():
            with self.subTest(name):
                heard = transmit(SIX, first, START) + transmit(SIX, second, START + 6, lost=lost)
                result = assemble(candidate_frames(heard, SIX), SIX)
                self.assertEqual([(r.status, r.ambiguous, texts(r)) for r in result], expected)
                self.assertIn("+3 slots", result[0].reason)

    def test_a_lone_frame_whose_place_the_sequence_cannot_tell_is_ambiguous(self) -> None:
        frame = SIX.encode({f"f{n}": n for n in range(7)})[3]  # sequence 0: position 0 or 3
        (record,) = assemble(candidate_frames(spots(SIX, frame, START, RECEIVERS[:5]), SIX), SIX)
        self.assertTrue(record.ambiguous)
        self.assertEqual(record.frames.count(None), 5)


class BoundTest(unittest.TestCase):
    def test_a_cut_search_says_so(self) -> None:
        # Five same-sounding candidates for every position.
        heard = []
        for n in range(5):
            heard += transmit(TRACKER, TRACKER.encode(tracker_values(n)), START)
        frames = candidate_frames(heard, TRACKER)
        (whole,) = assemble(frames, TRACKER)
        self.assertNotIn("stopped", whole.reason or "")
        cut = assemble(frames, TRACKER, Tolerances(max_combinations=10))
        self.assertTrue(cut)
        self.assertIn("search stopped after 10 combinations", cut[0].reason)

    def test_tolerances_refuse_values_that_cannot_work(self) -> None:
        bad_values = (
            {"frequency_window_hz": -1.0},
            {"co_reception_hz": float("nan")},
            {"max_combinations": 0},
            {"min_frames": True},
        )
        for bad in bad_values:
            with self.subTest(bad):
                with self.assertRaises(ValueError):
                    Tolerances(**bad)

    def test_lone_partial_frames_are_kept_only_when_asked(self) -> None:
        frames = TRACKER.encode(tracker_values())
        heard = transmit(TRACKER, frames, START, lost=[1, 2]) + transmit(TRACKER, frames, START + 5, lost=[2])
        found = candidate_frames(heard, TRACKER)
        self.assertEqual([len(r.missing) for r in assemble(found, TRACKER)], [2, 1])
        fewest_two = Tolerances(min_frames=2)
        self.assertEqual(DEFAULT_TOLERANCES.min_frames, 1)
        self.assertEqual([len(r.missing) for r in assemble(found, TRACKER, fewest_two)], [1])
        # A complete record of one frame is made whatever the fewest is.
        (alone,) = assemble(candidate_frames(transmit(PROBE1, PROBE1.encode({"a": 9}), START), PROBE1), PROBE1, fewest_two)
        self.assertEqual(alone.status, "complete")


if __name__ == "__main__":
    unittest.main()

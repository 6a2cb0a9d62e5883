# SPDX-License-Identifier: MIT
"""Never a wrong record that claims to be sound: where the check does not
decide which frames go together, every record of them says so, holds no
value its frames do not decide, and none is verified."""

from __future__ import annotations

import itertools
import unittest

from tolvek_ground import Schema
from tolvek_ground.assemble import Tolerances, assemble, candidate_frames
from tolvek_ground.assemble.frequency import tie
from tolvek_ground.records import RecordError

from traffic import FREQUENCY, RECEIVERS, START, TRACKER_CRC8, spots, texts, tracker_values, transmit

OURS = TRACKER_CRC8.encode(tracker_values(7))
# Another tracker of the schema, on the same frequency and heard by the same
# receivers, its counter and values its own: with our frames 0 and 2 its
# frame 1 passes the 8-bit check, with an altitude neither sent; the CRC
# being linear, our frame 1 with its frames 0 and 2 passes too.
THEIR_VALUES = {**tracker_values(15), "altitude_m": 12480, "latitude_e4": 472140, "speed_kmh": 60}
THEIRS = TRACKER_CRC8.encode(THEIR_VALUES)
MIXED = ([OURS[0], THEIRS[1], OURS[2]], [THEIRS[0], OURS[1], THEIRS[2]])


def records(heard, schema=TRACKER_CRC8, tolerances=Tolerances()):
    return assemble(candidate_frames(heard, schema), schema, tolerances)


def sent_whole(record) -> bool:
    return texts(record) in (OURS, THEIRS)


class FixtureTest(unittest.TestCase):
    def test_the_mixed_combination_passes_the_check_with_a_value_neither_sent(self) -> None:
        self.assertTrue(all(a != b for a, b in zip(OURS, THEIRS)))
        mixed = TRACKER_CRC8.decode(MIXED[0])
        self.assertNotIn(mixed["altitude_m"], (12340, 12480))
        TRACKER_CRC8.decode(MIXED[1])
        others = [list(c) for c in itertools.product(*zip(OURS, THEIRS)) if list(c) not in (OURS, THEIRS, *MIXED)]
        for combination in others:
            with self.assertRaises(RecordError):
                TRACKER_CRC8.decode(combination)


class CheckDecidesTest(unittest.TestCase):
    def test_where_a_wrong_combination_passes_too_no_record_of_those_frames_is_sound(self) -> None:
        heard = transmit(TRACKER_CRC8, OURS, START) + transmit(TRACKER_CRC8, THEIRS, START)
        made = records(heard)
        # Both pairs of records use every frame: nothing tells them apart,
        # and every record says so, naming the combinations it could be.
        self.assertEqual(len(made), 2)
        passing = [OURS, THEIRS, *MIXED]
        for record in made:
            with self.subTest(texts(record)):
                self.assertIn(texts(record), passing)
                self.assertEqual((record.status, record.verified, record.ambiguous), ("complete", False, True))
                self.assertIn("the check passes 2 other combinations", record.reason)
                rivals = [other for other in passing
                          if other != texts(record) and any(a == b for a, b in zip(other, texts(record)))]
                for other in rivals:
                    for position, text in enumerate(other):
                        if text != texts(record)[position]:
                            self.assertIn(f"frame {position} {text!r}", record.reason)
                self.assertEqual((record.audit.combinations, record.audit.passed, record.audit.check_bits), (8, 4, 8))
                self.assertAlmostEqual(record.audit.false_pass, 8 / 256)

    def test_one_wrong_combination_that_passes_is_enough(self) -> None:
        # Their frame 0 lost: our record and the mixed one share frames 0
        # and 2 and both pass.
        heard = transmit(TRACKER_CRC8, OURS, START) + transmit(TRACKER_CRC8, THEIRS, START, lost=[0])
        made = records(heard)
        self.assertIn("complete", [r.status for r in made])
        for record in made:
            with self.subTest(texts(record)):
                self.assertTrue(record.ambiguous)
                self.assertFalse(record.verified)

    def test_a_record_no_other_combination_passes_with_is_sound_and_says_how_sound(self) -> None:
        # Our record alone, and then beside the other tracker 60 Hz away,
        # which every common receiver tells apart.
        for heard in (transmit(TRACKER_CRC8, OURS, START),
                      transmit(TRACKER_CRC8, OURS, START)
                      + transmit(TRACKER_CRC8, THEIRS, START, frequency=FREQUENCY + 60)):
            ours = [record for record in records(heard) if texts(record) == OURS]
            self.assertEqual([(r.status, r.verified, r.ambiguous, r.reason) for r in ours],
                             [("complete", True, False, None)])
            self.assertEqual((ours[0].audit.combinations, ours[0].audit.passed), (1, 1))
            self.assertAlmostEqual(ours[0].audit.false_pass, 1 / 256)


class PartialTest(unittest.TestCase):
    def test_a_partial_record_whose_frames_others_could_replace_leaves_out_the_fields_spanning_them(self) -> None:
        # Both trackers' frame 2 lost: only frequencies could tie frames 0
        # and 1, and they do not tell the trackers apart. altitude_m spans
        # frames 0 and 1: from two trackers, it is a value nobody sent.
        self.assertEqual(list(TRACKER_CRC8.field_frames(TRACKER_CRC8.field("altitude_m"))), [0, 1])
        heard = transmit(TRACKER_CRC8, OURS, START, lost=[2]) + transmit(TRACKER_CRC8, THEIRS, START, lost=[2])
        made = records(heard)
        self.assertTrue(made)
        for record in made:
            with self.subTest(texts(record)):
                if len([f for f in record.frames if f is not None]) < 2:
                    continue
                self.assertTrue(record.ambiguous)
                self.assertIn("could as well be", record.reason)
                self.assertNotIn("altitude_m", record.fields)
                self.assertIn("latitude_e4", record.fields)  # within frame 0: what that frame says
                self.assertIsNone(record.audit.false_pass)

    def test_a_partial_record_alone_keeps_every_field_its_frames_hold(self) -> None:
        (record,) = records(transmit(TRACKER_CRC8, OURS, START, lost=[2]))
        self.assertEqual((record.status, record.ambiguous, record.reason), ("partial", False, None))
        self.assertEqual(record.fields["altitude_m"], 12340)


class CoReceptionTest(unittest.TestCase):
    def test_frames_tie_when_the_receivers_agree_on_one_shift(self) -> None:
        tolerances = Tolerances()
        a = {f"R{n}": 1500.0 + 30 * n for n in range(6)}  # each receiver's own calibration

        def moved(*shifts: float) -> dict:
            return {reporter: frequency + shift for (reporter, frequency), shift in zip(a.items(), shifts)}

        cases = {
            # Three receivers within 4 Hz, three 5-6 Hz apart: the tracker
            # moved some 4.5 Hz, each report jittering on its own.
            "a common shift with jitter": (moved(3, 4, 4, 5, 6, 6), 6),
            "no shift": (moved(0, 1, -1, 0, 1, 0), 6),
            # Another tracker 10 Hz away, seen so by every receiver.
            "another transmitter": (moved(10, 9, 11, 10, 10, 9), -1),
            # Half the receivers heard another transmitter send the same text.
            "an even split": (moved(0, 0, 1, 10, 11, 10), 3),
            "most see them apart": (moved(0, 10, 11, 10, 9, 10), -1),
        }
        for name, (b, expected) in cases.items():
            with self.subTest(name):
                self.assertEqual(tie(a, 1500.0, b, 1500.0, tolerances), expected)

    def test_a_record_whose_receivers_see_its_tracker_move_comes_out_whole(self) -> None:
        shifts = {reporter: shift for reporter, shift in zip(RECEIVERS[:6], (3, 4, 4, 5, 6, 6))}
        heard = []
        for position, frame in enumerate(OURS):
            offsets = {r: (shifts[r] if position == 2 else 0.0) for r in RECEIVERS[:6]}
            heard += spots(TRACKER_CRC8, frame, START + position, RECEIVERS[:6], offsets=offsets)
        (record,) = records(heard)
        self.assertEqual((record.status, record.verified, texts(record)), ("complete", True, OURS))


if __name__ == "__main__":
    unittest.main()

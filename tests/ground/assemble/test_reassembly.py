# SPDX-License-Identifier: MIT
"""Reassembly among others' traffic: each case breaks one rule a record's
frames obey, and the record must come out as that rule says."""

from __future__ import annotations

import unittest

import framedecode

from tolvek_ground.assemble import assemble, candidate_frames

from traffic import (
    FREQUENCY,
    PLAIN,
    PROBE,
    RECEIVERS,
    START,
    TRACKER,
    holding,
    spots,
    texts,
    tracker_values,
    transmit,
)

OURS = TRACKER.encode(tracker_values(7))
OTHER = TRACKER.encode(tracker_values(8))  # the same tracker's next record


def records(heard, schema=TRACKER):
    return assemble(candidate_frames(heard, schema), schema)


class TimingTest(unittest.TestCase):
    def test_a_frame_in_the_wrong_slot_is_left_out(self) -> None:
        heard = transmit(TRACKER, OURS, START, lost=[1]) + spots(TRACKER, OURS[1], START + 2, RECEIVERS[:20])
        (record,) = records(heard)
        self.assertEqual((record.status, texts(record)), ("partial", [OURS[0], None, OURS[2]]))
        self.assertEqual(record.start, START * 120)

    def test_a_record_in_a_slot_the_schedule_never_starts_in_is_no_record(self) -> None:
        self.assertEqual(len(records(transmit(TRACKER, OURS, START))), 1)
        for shift in (1, 2, 3, 4):
            with self.subTest(shift=shift):
                self.assertEqual(records(transmit(TRACKER, OURS, START + shift)), [])

    def test_a_frame_with_the_wrong_sequence_character_is_left_out(self) -> None:
        # A '0' where position 1 of a two-frame record goes: it would start a
        # record of its own, never complete this one.
        ours = PROBE.encode({"a": 5, "b": 6})
        wrong = "Q" + ours[1][1:]
        heard = transmit(PROBE, ours, START, lost=[1]) + spots(PROBE, wrong, START + 1, RECEIVERS[:20])
        result = records(heard, PROBE)
        self.assertEqual([texts(record) for record in result], [[ours[0], None]])


class FrequencyTest(unittest.TestCase):
    def test_another_balloons_frame_in_the_same_slot_stays_out(self) -> None:
        # It passes the frame check and fits position 1, but lies 60 Hz off,
        # as the receivers that heard both say.
        heard = transmit(TRACKER, OURS, START) + spots(TRACKER, OTHER[1], START + 1, RECEIVERS[5:15], FREQUENCY + 60)
        result = records(heard)
        (ours,) = holding(result, OURS[0])
        self.assertEqual((ours.status, ours.verified, ours.ambiguous, texts(ours)), ("complete", True, False, OURS))
        self.assertEqual(ours.fields, tracker_values(7))
        for record in holding(result, OTHER[1]):
            self.assertNotEqual(record.status, "complete")

    def test_a_badly_calibrated_receiver_ties_a_frame_only_it_heard(self) -> None:
        # BAD reports everything about 150 Hz high and alone heard frame 2.
        cases = {
            # Its offset shows against the many others on frame 0, and its
            # reports of frames 0 and 2 agree: frame 2 is ours.
            "among many receivers": (RECEIVERS[:20], 150.0, ("complete", OURS)),
            # Too few receivers to measure its offset: co-reception alone ties
            # frame 2 to the others, 75 Hz from where the reports put them.
            "beside one other receiver": (RECEIVERS[:1], 150.0, ("complete", OURS)),
            # Its reports of frames 0 and 2 lie 10 Hz apart: another transmitter.
            "contradicting itself": (RECEIVERS[:20], 160.0, ("partial", OURS[:2] + [None])),
        }
        for name, (good, frame2_error, expected) in cases.items():
            with self.subTest(name):
                heard = spots(TRACKER, OURS[0], START, good + ["BAD"], offsets={"BAD": 150.0})
                heard += spots(TRACKER, OURS[1], START + 1, good + ["BAD"], offsets={"BAD": 150.0})
                heard += spots(TRACKER, OURS[2], START + 2, ["BAD"], offsets={"BAD": frame2_error})
                (record,) = holding(records(heard), OURS[0])
                self.assertEqual((record.status, texts(record)), expected)
                self.assertEqual(record.receivers, len(good) + 1)


class ConflictTest(unittest.TestCase):
    def test_the_check_picks_among_candidates_for_a_position(self) -> None:
        # The same tracker's other record's frame 1, at the same frequency and
        # heard by the same receivers: only the check tells them apart.
        for rival in (OTHER[1], OTHER[2]):
            with self.subTest(rival=rival):
                position = OTHER.index(rival)
                heard = transmit(TRACKER, OURS, START) + spots(TRACKER, rival, START + position, RECEIVERS[:20])
                result = records(heard)
                self.assertEqual([(r.status, r.verified, r.ambiguous, texts(r)) for r in result], [("complete", True, False, OURS)])

    def test_without_a_check_the_most_heard_candidate_wins_and_the_record_says_so(self) -> None:
        ours = PLAIN.encode({"a": 1, "b": 2, "c": 3})
        rival = PLAIN.encode({"a": 1, "b": 2, "c": 4})[1]
        for ours_heard, rival_heard, winner in ((30, 2, ours[1]), (3, 12, rival)):
            with self.subTest(ours=ours_heard, rival=rival_heard):
                heard = spots(PLAIN, ours[0], START, RECEIVERS[:30])
                heard += spots(PLAIN, ours[1], START + 1, RECEIVERS[:ours_heard])
                heard += spots(PLAIN, rival, START + 1, RECEIVERS[30 - rival_heard : 30])
                (record,) = records(heard, PLAIN)
                self.assertEqual((record.status, texts(record)), ("complete", [ours[0], winner]))
                self.assertTrue(record.ambiguous)
                self.assertIn("no check", record.reason)


class LossTest(unittest.TestCase):
    def test_a_lost_frame_gives_the_fields_wholly_in_the_frames_received(self) -> None:
        values = tracker_values(7)
        for lost in range(3):
            with self.subTest(lost=lost):
                (record,) = records(transmit(TRACKER, OURS, START, lost=[lost]))
                kept = {
                    name: value
                    for name, value in values.items()
                    if lost not in TRACKER.field_frames(TRACKER.field(name))
                }
                self.assertEqual((record.status, record.missing, record.verified), ("partial", (lost,), False))
                self.assertEqual(record.fields, kept)
                self.assertLess(len(kept), len(values))

    def test_a_false_decode_in_the_lost_frames_place_does_not_spoil_the_record(self) -> None:
        # One receiver, which heard nothing else of ours, decodes noise into a
        # text that passes the frame check where frame 2 was lost. Frames 0
        # and 1 are tied by their common receivers; the stray is not.
        heard = transmit(TRACKER, OURS, START, lost=[2]) + spots(TRACKER, OTHER[2], START + 2, ["LONE"], snr=-29)
        result = records(heard)
        self.assertEqual([(r.status, texts(r)) for r in result], [("partial", OURS[:2] + [None])])


class RejectedTest(unittest.TestCase):
    def test_a_record_the_check_refuses_is_rejected_with_its_reason(self) -> None:
        # Frame 2 of another record in place of ours, heard like the others:
        # no candidate to pick, so the record is refused, not made up.
        mixed = OURS[:2] + [OTHER[2]]
        (record,) = records(transmit(TRACKER, mixed, START))
        self.assertEqual((record.status, record.fields, record.verified, texts(record)), ("rejected", {}, False, mixed))
        self.assertIn("check failed", record.reason)

    def test_a_level_beyond_a_range_is_rejected(self) -> None:
        # latitude_e4's 90001 levels take 17 bits, which hold more; the
        # check passes, as the level was packed with it.
        levels, _ = TRACKER.levels(tracker_values(7))
        levels[0] = 2**17 - 1
        frames = framedecode.encode_frames("wspr", TRACKER.pack_levels(levels), TRACKER.bits)
        (record,) = records(transmit(TRACKER, frames, START))
        self.assertEqual(record.status, "rejected")
        self.assertIn("latitude_e4", record.reason)


if __name__ == "__main__":
    unittest.main()

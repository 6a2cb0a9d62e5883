# SPDX-License-Identifier: MIT
"""A receiver whose clock is a slot or more off reports every frame it
hears in the wrong slot: its reports must not make a record wrong (a
record at a time the tracker did not send it, or values nobody sent)."""

from __future__ import annotations

import unittest

from tolvek_ground.assemble import assemble, candidate_frames

from traffic import PROBE, START, TRACKER, spots, texts, tracker_values, transmit

LATE = "R99"


def claims_to_be_sound(record) -> bool:
    return record.status == "complete" and record.verified and not record.ambiguous


def slot_of(record) -> int:
    return int(record.start // TRACKER.slot_seconds)


def late(schema, frames, start, slots):
    """One receiver's reports of a record, its clock ``slots`` slots behind."""
    heard = []
    for position, frame in enumerate(frames):
        heard += spots(schema, frame, start + position * schema.interval_slots + slots, [LATE])
    return heard


class ReceiverClockTest(unittest.TestCase):
    def test_a_late_receivers_reports_make_no_record_of_their_own(self) -> None:
        # The example schema starts a record every 5 slots: a clock a record
        # late lines the reports up with a start slot. PROBE starts anywhere.
        cases = [(TRACKER, 1), (TRACKER, -1), (TRACKER, TRACKER.start_every), (PROBE, 1), (PROBE, -2)]
        for schema, slots in cases:
            with self.subTest(schema=schema.name, slots=slots):
                values = tracker_values(7) if schema is TRACKER else {"a": 123_456, "b": 654_321}
                frames = schema.encode(values)
                heard = transmit(schema, frames, START) + late(schema, frames, START, slots)
                made = assemble(candidate_frames(heard, schema), schema)
                # One record, sound, at its time: none at the late receiver's.
                self.assertEqual([(slot_of(r), texts(r), claims_to_be_sound(r)) for r in made],
                                 [(START, frames, True)])
                self.assertEqual(made[0].fields, values)

    def test_a_late_receiver_among_the_next_records(self) -> None:
        # The tracker goes on sending; the late receiver's copy of a record
        # lands in the slots of the next one.
        first, second = TRACKER.encode(tracker_values(7)), TRACKER.encode(tracker_values(8))
        later = START + TRACKER.start_every
        heard = (transmit(TRACKER, first, START) + transmit(TRACKER, second, later)
                 + late(TRACKER, first, START, TRACKER.start_every))
        made = assemble(candidate_frames(heard, TRACKER), TRACKER)
        # Its first frame is the same in both (the tracker has not moved):
        # the late copies of the others lend the second record no doubt.
        self.assertEqual(first[0], second[0])
        self.assertEqual([(slot_of(r), texts(r), claims_to_be_sound(r)) for r in made],
                         [(START, first, True), (later, second, True)])

    def test_a_tracker_sending_the_same_frames_again_is_no_late_receiver(self) -> None:
        # Heard again by the same receivers: the tracker sent them twice.
        frames = TRACKER.encode(tracker_values(7))
        later = START + TRACKER.start_every
        made = assemble(candidate_frames(transmit(TRACKER, frames, START) + transmit(TRACKER, frames, later),
                                         TRACKER), TRACKER)
        self.assertEqual([(slot_of(r), claims_to_be_sound(r)) for r in made], [(START, True), (later, True)])


if __name__ == "__main__":
    unittest.main()

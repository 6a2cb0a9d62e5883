# SPDX-License-Identifier: MIT
"""Tracks that cannot jump: which records of a flight the rule marks."""

from __future__ import annotations

import unittest
from typing import Optional

from tolvek_ground.records.track import TrackRecord, distance_km, implausible_jumps

MINUTE = 60.0
HOUR = 3600.0
EAST_KM_PER_DEGREE = 111.2          # along the equator


def at(minutes: float, longitude: Optional[float], receivers: int = 5, frames: int = 3,
       frequency: Optional[float] = None, ambiguous: bool = False) -> TrackRecord:
    """A record on the equator, ``longitude`` degrees east (None: no position)."""
    return TrackRecord(minutes * MINUTE, None if longitude is None else 0.0, longitude, receivers, frames, frequency,
                       ambiguous)


def flying(first: int, count: int, every: float = 10, speed_kmh: float = 100, start_lon: float = 0.0,
           **kwargs) -> list[TrackRecord]:
    """A balloon heading east, a record every ``every`` minutes from minute ``first * every``."""
    return [at(n * every, start_lon + speed_kmh * n * every / 60 / EAST_KM_PER_DEGREE, **kwargs)
            for n in range(first, first + count)]


class RuleTest(unittest.TestCase):
    def marked(self, records: list[TrackRecord], **kwargs) -> list[int]:
        return sorted(implausible_jumps(records, **kwargs))

    def test_which_records_are_marked(self) -> None:
        ours = flying(0, 12)
        far = 5.5                       # about 600 km east of ours
        cases = {
            # Another tracker in the same slots, heard by fewer receivers.
            "a second tracker": (
                sorted(ours + flying(0, 12, start_lon=far, receivers=2), key=lambda r: r.start),
                [n for n in range(24) if n % 2 == 1]),
            # Its records heard by more: it is the flight, ours are marked.
            "a second tracker heard more": (
                sorted(ours + flying(0, 12, start_lon=far, receivers=9), key=lambda r: r.start),
                [n for n in range(24) if n % 2 == 0]),
            # Five wrong records in a row while ours is not heard, each far
            # from ours and near the one before: the run never takes the track.
            "a run of wrong records": (
                ours[:4] + [at(40 + n, far + n * 0.01, receivers=9) for n in range(5)] + ours[5:],
                [4, 5, 6, 7, 8]),
            # The flight's first record wrong.
            "a wrong first record": ([at(-10, far, receivers=9)] + ours, [0]),
            # A record missing its position is never marked.
            "no position": (ours[:3] + [at(31, None)] + ours[3:], []),
            # Its latitude without its longitude: as far as the latitudes
            # alone differ, 5° (556 km) in a minute, or 0.01° (1 km).
            "a latitude alone": (ours[:3] + [TrackRecord(21 * MINUTE, 5.0, None),
                                             TrackRecord(22 * MINUTE, 0.01, None)]
                                 + ours[3:], [3]),
            # One resolution step apart in one slot: one place.
            "within the resolution": (ours[:2] + [at(10, ours[1].longitude + 0.005)] + ours[2:], []),
            # A record marked ambiguous counts for nothing: it never outweighs
            # the flight, and stands where the track can reach it.
            "ambiguous ones": (ours[:3] + [at(25, far, receivers=50, ambiguous=True),
                                           at(26, ours[2].longitude, ambiguous=True)] + ours[3:], [3]),
        }
        for name, (records, expected) in cases.items():
            with self.subTest(name):
                self.assertEqual(self.marked(records, slack_km=1.0), expected)

    def test_a_step_is_judged_over_the_time_between_its_records(self) -> None:
        ours = flying(0, 6)
        last = ours[-1]
        # 1,500 km east of the last record: six hours later it needs 250 km/h,
        # half an hour later 3,000 km/h.
        place = last.longitude + 1500 / EAST_KM_PER_DEGREE
        for name, after_hours, marked in (("after six hours", 6, []), ("after half an hour", 0.5, [6])):
            with self.subTest(name):
                fresh = at(last.start / MINUTE + after_hours * 60, place, receivers=1, frames=1)
                self.assertEqual(self.marked(ours + [fresh]), marked)
        # The limit is the flyer's to set: the half hour's step needs 3,000 km/h.
        fresh = at(last.start / MINUTE + 30, place)
        self.assertEqual(self.marked(ours + [fresh], max_speed_kmh=2_000), [6])
        self.assertEqual(self.marked(ours + [fresh], max_speed_kmh=3_100), [])

    def test_as_strong_tracks_are_told_by_the_nearer_then_by_the_frequency(self) -> None:
        # After a day's silence both records of a slot are within reach of
        # the last one; they are 1,100 km apart, so one of them is marked.
        before = flying(0, 3)
        last = before[-1].longitude
        later = 24 * 60
        nearer = [at(later, last + 4), at(later, last - 6)]
        self.assertEqual(self.marked(before + nearer), [4])
        self.assertEqual(self.marked(before + nearer[::-1]), [3])
        # As far either way: the one in the flight's frequency lane stays.
        lane = [at(n * 10, r.longitude, frequency=14_097_060.0) for n, r in enumerate(before)]
        for ours_first in (True, False):
            pair = [at(later, last + 5, frequency=14_097_062.0), at(later, last - 5, frequency=14_097_000.0)]
            if not ours_first:
                pair.reverse()
            with self.subTest(ours_first=ours_first):
                self.assertEqual(self.marked(lane + pair), [4 if ours_first else 3])

    def test_the_reason_says_how_far_and_how_fast(self) -> None:
        ours = flying(0, 3)
        wrong = at(25, ours[2].longitude + 3)
        reason = implausible_jumps(ours + [wrong])[3]
        km = distance_km(ours[2], wrong)
        self.assertEqual(reason, f"implausible jump: {km:.0f} km from the track's record 5 min before it, "
                                 "faster than 400 km/h")
        self.assertEqual(implausible_jumps([wrong]), {})
        with self.assertRaises(ValueError):
            implausible_jumps(ours, max_speed_kmh=0)


if __name__ == "__main__":
    unittest.main()

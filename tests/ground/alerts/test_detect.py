# SPDX-License-Identifier: MIT
"""Events found in a flight's records: what each rule finds, that the same
records always give the same identities, and which records count."""

from __future__ import annotations

import os
import unittest
from typing import Optional, Sequence

from tolvek_ground import Schema
from tolvek_ground.alerts import Below, FirstHeard, HeardAgain, Landed, Silent, detect, samples
from tolvek_ground.alerts.samples import Sample
from tolvek_ground.station.store import RecordRow

HERE = os.path.dirname(os.path.abspath(__file__))
TRACKER = os.path.join(HERE, "..", "..", "..", "examples", "tracker.json")
HOUR = 3600
SLOT = 120


def track(altitudes: Sequence[Optional[float]], every: float = 600.0, start: float = 1_700_000_000.0) -> list[Sample]:
    """Samples ``every`` seconds apart at these altitudes (None: heard, no position)."""
    return [Sample(index * 5, start + index * every, None if alt is None else -37.0,
                   None if alt is None else 145.0, alt) for index, alt in enumerate(altitudes)]


def ids(found) -> list[str]:
    return [event.id for event in found]


class DetectTest(unittest.TestCase):
    def test_hearing_and_silence(self):
        heard = [Sample(slot, 1_000_000.0 + slot * SLOT, None, None, None) for slot in (0, 5, 10, 200, 205)]
        now = heard[-1].start + 7 * HOUR
        self.assertEqual(ids(detect("F", heard, FirstHeard(), now)), ["first-heard:F"])
        # 190 slots of 2 min: a 6.3 h silence between slots 10 and 200.
        again = detect("F", heard, HeardAgain(6), now)
        self.assertEqual(ids(again), ["heard-again:F:6h:200"])
        self.assertAlmostEqual(again[0].details["silent_hours"], 190 * SLOT / HOUR, places=3)
        silences = detect("F", heard, Silent(6), now)
        # The silence in the middle, at 6 h after slot 10, and the one going on now.
        self.assertEqual(ids(silences), ["silent:F:6h:10", "silent:F:6h:205"])
        self.assertEqual(silences[0].time, heard[2].start + 6 * HOUR)
        # Not yet silent long enough: nothing; none at all without records.
        self.assertEqual(ids(detect("F", heard, Silent(8), now)), [])
        self.assertEqual(detect("F", [], Silent(1), now), [])
        self.assertEqual(detect("F", [], FirstHeard(), now), [])

    def test_same_records_same_events_and_since(self):
        flight = track([100, 3000, 12000, 11000, 2000, 500, 480, 490, 470])
        now = flight[-1].start + HOUR
        rules = [FirstHeard(), Below(3000), Landed(), Silent(0.5), HeardAgain(0.1)]
        first = [ids(detect("F", flight, rule, now)) for rule in rules]
        self.assertEqual(first, [ids(detect("F", list(flight), rule, now)) for rule in rules])
        # Events before ``since`` are history: left out; those after it stay.
        since = flight[5].start
        kept = ids(detect("F", flight, Landed(), now, since=since)) + ids(detect("F", flight, FirstHeard(), now, since=since))
        self.assertEqual(kept, ids(detect("F", flight, Landed(), now)))

    def test_below_an_altitude(self):
        cases = [
            ("down through it once", [5000, 4000, 2900, 2000, 1000], ["below:F:3000m:10"]),
            ("never above it", [2000, 2500, 2000], []),
            ("floating at the line: the margin keeps it to one", [3200, 2990, 3050, 2995, 3020], ["below:F:3000m:5"]),
            ("down, up past the margin, down again", [4000, 2000, 3500, 2500], ["below:F:3000m:5", "below:F:3000m:15"]),
            ("records without an altitude are stepped over", [4000, None, 2000], ["below:F:3000m:10"]),
        ]
        for name, altitudes, expected in cases:
            with self.subTest(name):
                flight = track(altitudes)
                self.assertEqual(ids(detect("F", flight, Below(3000), flight[-1].start)), expected)

    def test_landing(self):
        rule = Landed(ceiling_m=3000, descent_m=1000, steady_m=150, samples=3)
        cases = [
            ("descent, then steady near the ground", [500, 8000, 12000, 6000, 1200, 410, 400, 420], ["landed:F:35"]),
            ("landed on a plateau", [2400, 9000, 2900, 2300, 2310, 2290], ["landed:F:25"]),
            ("tested on the ground before launch: no descent", [100, 110, 105, 100, 9000], []),
            ("floating steady high up", [12000, 12010, 11990, 12000, 12005], []),
            ("still falling", [12000, 2500, 2000, 1500, 1000, 500], []),
            ("two low records are not yet steady", [12000, 400, 410], []),
            ("lands once while it lies there", [12000, 400, 410, 405, 400, 410, 402], ["landed:F:15"]),
            ("relaunched and landed again", [12000, 400, 410, 405, 9000, 300, 310, 305], ["landed:F:15", "landed:F:35"]),
            ("a bounce above the ceiling ends the run", [12000, 400, 410, 4000, 420, 410, 415], ["landed:F:30"]),
        ]
        for name, altitudes, expected in cases:
            with self.subTest(name):
                flight = track(altitudes)
                found = detect("F", flight, rule, flight[-1].start)
                self.assertEqual(ids(found), expected)
        landed = detect("F", track([12000, 400, 410, 405]), rule, 2e9)[0]
        self.assertEqual((landed.details["highest"], landed.details["altitude"]), (12000, 405))

    def test_identities_escape_their_parts(self):
        flight = track([5000, 1000])
        [event] = detect("VK3:AB/1", flight, Below(2000.5), flight[-1].start)
        self.assertEqual(event.id, "below:VK3%3AAB%2F1:2000.5m:5")
        self.assertEqual(event.as_dict()["id"], event.id)


class SamplesTest(unittest.TestCase):
    """Which stored records are heard, and which positions alerts act on."""

    @classmethod
    def setUpClass(cls):
        cls.schema = Schema.load(TRACKER)

    def row(self, slot: int, status: str = "complete", *, ambiguous: bool = False, reason: Optional[str] = None,
            altitude: Optional[int] = 1200, mark: Optional[str] = None) -> RecordRow:
        fields = {"latitude_e4": -375000, "longitude_e4": 1451000}
        if altitude is not None:
            fields["altitude_m"] = altitude
        return RecordRow("tracker", slot, 1_700_000_000 + slot * 120, "wspr", status, fields, (), (), False,
                         ambiguous, reason, 3, mark=mark)

    def test_which_records_count(self):
        rows = [self.row(10, "partial"), self.row(0), self.row(5, "rejected"), self.row(15, ambiguous=True),
                self.row(20, reason="check failed"), self.row(25, altitude=None),
                self.row(30, mark="implausible jump: 584 km from the track's record in the same slot")]
        found = samples(self.schema, rows)
        # Rejected and marked records are not the flight heard; by slot.
        self.assertEqual([sample.slot for sample in found], [0, 10, 15, 25])
        by_slot = {sample.slot: sample for sample in found}
        self.assertEqual((by_slot[0].latitude, by_slot[0].longitude, by_slot[0].altitude), (-37.5, 145.1, 1200.0))
        # A partial or ambiguous record was heard, but its values move no alert.
        self.assertIsNone(by_slot[10].latitude)
        self.assertIsNone(by_slot[15].latitude)
        self.assertEqual((by_slot[25].latitude, by_slot[25].altitude), (-37.5, None))


if __name__ == "__main__":
    unittest.main()

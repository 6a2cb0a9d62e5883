# SPDX-License-Identifier: MIT
"""Spots to candidate frames: the frame check, and one frame per text and slot."""

from __future__ import annotations

import random
import unittest

import framedecode

from tolvek_ground import Schema
from tolvek_ground.assemble import assemble, candidate_frames
from tolvek_ground.spots import Spot, quick_filter

from traffic import FREQUENCY, RECEIVERS, START, TRACKER, spots, tracker_values

TWO_FIELDS = [{"name": "a", "bits": 30}, {"name": "b", "bits": 30}]
FT4 = Schema.from_dict({"name": "beacon", "format": "ft4", "fields": TWO_FIELDS})
JT9 = Schema.from_dict({"name": "text", "format": "jt9", "fields": [{"name": "a", "bits": 31}, {"name": "b", "bits": 31}]})


def wspr_spot(callsign: str, locator: str, power: object, mode: str = "wspr", time: int = START * 120) -> Spot:
    message = f"{callsign} {locator} {power}"
    return Spot(time, mode, 14_097_060.0, -12, "DK1XX", "JO31", callsign, locator, power, message, 1)


class FrameCheckTest(unittest.TestCase):
    def test_only_spots_passing_the_frame_check_of_the_schemas_mode_are_candidates(self) -> None:
        ours = framedecode.wspr_message(TRACKER.encode(tracker_values())[0])
        self.assertEqual(len(candidate_frames([wspr_spot(*ours)], TRACKER)), 1)
        cases = {
            "an ordinary station": wspr_spot("DL1ABC", "JO62", 37),
            "a call sign with a letter second, as many balloons send": wspr_spot("0A1BCD", "JO62", 10),
            "a locator letter beyond R": wspr_spot("012ABC", "JS62", 10),
            "a power that is no WSPR level": wspr_spot("012ABC", "JO62", 11),
            "no power": wspr_spot("012ABC", "JO62", None),
            "our shape, a value no frame carries": wspr_spot("099ZZZ", "RR99", 60),
            "our frame, reported in another mode": wspr_spot(*ours, mode="jt9"),
            "lower case": wspr_spot(ours.callsign.lower(), ours.locator, ours.power_dbm),
        }
        for name, spot in cases.items():
            with self.subTest(name):
                self.assertEqual(candidate_frames([spot], TRACKER), [])

    def test_message_formats_read_the_text_and_its_slot(self) -> None:
        # FT4 slots start every 7.5 s; sources write the start in whole
        # seconds, so the second slot of a minute arrives as :07.
        frames = FT4.encode({"a": 123456789, "b": 987654321})
        base = 1_780_000_020  # a minute's start, divisible by 7.5 s
        heard = [
            Spot(base, "ft4", 14_081_500.0, -9, "DK1XX", "", "", "", None, frames[0], 1),
            Spot(base + 7, "ft4", 14_081_500.0, -9, "DK1XX", "", "", "", None, frames[1], 2),
            Spot(base + 15, "ft4", 14_081_500.0, -9, "DK1XX", "", "", "", None, "CQ DL1ABC JO62", 3),
        ]
        result = candidate_frames(heard, FT4)
        found = [(f.slot - result[0].slot, f.text, f.sequence) for f in result]
        self.assertEqual(found, [(0, frames[0], 0), (1, frames[1], 1)])
        # The slot's exact start, a half second; each reception keeps its line.
        self.assertEqual(result[1].time, base + 7.5)
        self.assertEqual([f.receptions[0].line for f in result], [1, 2])
        self.assertEqual(assemble(result, FT4)[0].fields, {"a": 123456789, "b": 987654321})

    def test_a_jt9_frame_ending_in_blanks_is_found_although_reports_trim_them(self) -> None:
        frame = JT9.encode({"a": 36, "b": 0})[0]  # the last digit is 36, a blank
        self.assertTrue(frame.endswith(" "), frame)
        spot = Spot(1_780_000_020, "jt9", 14_078_500.0, -20, "DK1XX", "", "", "", None, frame.rstrip(), 1)
        (found,) = candidate_frames([spot], JT9)
        self.assertEqual((found.text, found.sequence), (frame, None))
        # The ingest's quick pre-filter lets the trimmed report through too.
        self.assertTrue(quick_filter("jt9").keeps(spot.message))


class MutatedSpotTest(unittest.TestCase):
    """Spot fields come from anyone: damaged texts never raise, and what
    passes is a frame that gives back exactly the fields reported."""

    POOL = "01QAZRS9 +=./?-_,\x00\tßé\u20ac\U0001f600" + "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"

    def mutate(self, rng: random.Random, text: str) -> str:
        chars = list(text)
        for _ in range(rng.randint(1, 3)):
            roll = rng.random()
            if roll < 0.7 and chars:
                chars[rng.randrange(len(chars))] = rng.choice(self.POOL)
            elif roll < 0.85 and chars:
                del chars[rng.randrange(len(chars))]
            else:
                chars.insert(rng.randrange(len(chars) + 1), rng.choice(self.POOL))
        return "".join(chars)

    def test_damaged_fields_never_raise_and_never_give_a_wrong_frame(self) -> None:
        rng = random.Random(11)
        wspr = [framedecode.wspr_message(f) for n in range(8) for f in TRACKER.encode(tracker_values(n))]
        messages = {"ft4": FT4.encode({"a": 77, "b": 5}), "jt9": JT9.encode({"a": 36, "b": 123})}
        passed = 0
        for _ in range(3000):
            call, grid, power = rng.choice(wspr)
            which = rng.randrange(3)
            call = self.mutate(rng, call) if which == 0 else call
            grid = self.mutate(rng, grid) if which == 1 else grid
            power = rng.choice((power, 3, 5, -1, 61, 2**40, None)) if which == 2 else power
            for frame in candidate_frames([wspr_spot(call, grid, power)], TRACKER):
                self.assertEqual(tuple(framedecode.wspr_message(frame.text)), (call, grid, power))
                passed += 1
            format_name = rng.choice(("ft4", "jt9"))
            schema = FT4 if format_name == "ft4" else JT9
            text = self.mutate(rng, rng.choice(messages[format_name]))
            spot = Spot(1_780_000_020, format_name, 14_080_000.0, -10, "DK1XX", "", "", "", None, text, 1)
            for frame in candidate_frames([spot], schema):
                self.assertTrue(framedecode.is_frame(format_name, frame.text))
                self.assertEqual(frame.text.rstrip(), text.rstrip())
                passed += 1
        self.assertGreater(passed, 100)  # damage often leaves a valid frame: the checks above ran


class DuplicateTest(unittest.TestCase):
    def test_a_frame_from_100_receivers_is_one_frame_with_100_receptions(self) -> None:
        frames = TRACKER.encode(tracker_values())
        heard = []
        for position, frame in enumerate(frames):
            heard += spots(TRACKER, frame, START + position, RECEIVERS)
        # R07 reports frame 0 twice (two decoders, or two uploads): once
        # weaker, once stronger; the name in another case is the same receiver.
        heard += spots(TRACKER, frames[0], START, ["R07"], snr=-3, offsets={"R07": 0.5})
        heard += spots(TRACKER, frames[0], START, [" r07"], snr=-30)
        result = candidate_frames(reversed(heard), TRACKER)
        self.assertEqual([(f.slot, f.text) for f in result], [(START + i, frame) for i, frame in enumerate(frames)])
        for frame in result:
            self.assertEqual([r.reporter for r in frame.receptions], RECEIVERS)
        best = result[0].receptions[7]
        self.assertEqual((best.snr, best.frequency_hz), (-3, FREQUENCY + 0.5))
        (record,) = assemble(result, TRACKER)
        self.assertEqual((record.status, record.receivers), ("complete", 100))


if __name__ == "__main__":
    unittest.main()

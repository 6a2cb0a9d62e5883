# SPDX-License-Identifier: MIT
"""Flights whose schemas differ only in their identity (a flight key, a
name): one CRC of a combination's data tells which of them it passes for,
and each window's records are made once for those its frames pass for none
of, yet every flight's records are those it would make alone."""

from __future__ import annotations

import itertools
import random
import unittest
import unittest.mock

from tolvek_ground.assemble import DEFAULT_TOLERANCES, CandidateFrame, Reception
from tolvek_ground.assemble.candidates import sequence_of
from tolvek_ground.records import Schema
from tolvek_ground.station import windows
from tolvek_ground.station.windows import kinship, labelled, window_slots

import station_fixture as fixture

BASE = fixture.SCHEMA.definition


def schema(**changes: object) -> Schema:
    return Schema.from_dict({**BASE, **changes})


def frames_of(schema_: Schema, start: int, values: dict, frequency: float, reporters: list[str],
              drop: tuple[int, ...] = ()) -> list[CandidateFrame]:
    sequence = sequence_of(schema_.format)
    found = []
    for position, text in enumerate(schema_.encode(values)):
        if position in drop:
            continue
        slot = start + position * schema_.interval_slots
        found.append(CandidateFrame(slot * schema_.slot_seconds, slot, text, sequence(text),
                                    [Reception(reporter, -20 + position, frequency + 1.5 * n)
                                     for n, reporter in enumerate(reporters)]))
    return found


VALUES = {"latitude_e4": 0, "longitude_e4": 0, "altitude_m": 100, "temperature_c": 0, "voltage_mv": 3000,
          "speed_kmh": 0, "satellites": 4, "gps_fix": False, "phase": "ground", "counter": 1}


def alone(frames: list[CandidateFrame], window: int, schema_: Schema) -> list:
    return windows._window_records(frames, window, window_slots(schema_), schema_, DEFAULT_TOLERANCES)


class CheckAlgebraTest(unittest.TestCase):
    def test_one_crc_of_the_data_and_the_identitys_term_give_the_check(self) -> None:
        chance = random.Random(26)
        for check in ("crc8", "crc16"):
            for changes in ({}, {"flight": "VK3ABC-11"}, {"flight": "K1XYZ-3"}, {"name": "other"}):
                kin = schema(check=check, **changes)
                self.assertEqual(kinship(kin), kinship(schema(check=check)))
                for _ in range(50):
                    levels = [chance.randrange(field.levels) for field in kin.fields]
                    value = int.from_bytes(kin.pack_levels(levels), "little")
                    data = value & ((1 << kin.data_bits) - 1)
                    self.assertEqual(value >> kin.data_bits, kin.data_check(data) ^ kin.check_term,
                                     (check, changes, levels))

    def test_kinship_sets_apart_what_records_depend_on(self) -> None:
        for changes in ({"check": "crc8"}, {"format": "ft4"}, {"start_slots": {"every": 5, "offset": 1}},
                        {"fields": BASE["fields"][:2]}):
            self.assertNotEqual(kinship(schema(**changes)), kinship(schema()), changes)
        self.assertIsNone(schema(check=None).check_term)


def crowd(schema_: Schema, start: int, count: int, seed: int) -> list[CandidateFrame]:
    """``count`` records' frames sent at one start, as a crowded band's
    clutter gives a window: every mix of them is a combination to try."""
    chance = random.Random(seed)
    frames = []
    for number in range(count):
        values = {**VALUES, "counter": chance.randrange(64), "altitude_m": 20 * chance.randrange(1000)}
        frames += frames_of(schema_, start, values, 14097000.0 + number, [f"R{number}"])
    return sorted(frames, key=lambda frame: (frame.slot, frame.text))


class PassingTermsTest(unittest.TestCase):
    def test_the_terms_told_are_those_of_every_combination(self) -> None:
        kin = schema(flight="VK3ABC-1")
        start = 5 * window_slots(kin) + 2
        frames = crowd(kin, start, 12, seed=1)
        texts = [sorted({frame.text for frame in frames if frame.slot == start + p * kin.interval_slots})
                 for p in range(kin.frames_per_record)]
        mask = (1 << kin.data_bits) - 1
        every = set()
        for combination in itertools.product(*texts):
            value = 0
            for position, text in enumerate(combination):
                value |= kin.frame_bits(text, position)
            every.add((value >> kin.data_bits) ^ kin.data_check(value & mask))
        told = windows.passing_terms(frames, kin)
        self.assertIsNotNone(told)
        self.assertTrue(all(term in told for term in every))
        others = [term for term in range(1 << kin.check_bits) if term not in every]
        self.assertTrue(others)
        self.assertFalse(any(term in told for term in others))

    def test_a_crowded_window_is_still_told(self) -> None:
        # 50 records' frames at one start: 125,000 combinations, told from 2,550 choices.
        kin = schema(flight="VK3ABC-1")
        frames = crowd(kin, 5 * window_slots(kin) + 2, 50, seed=2)
        told = windows.passing_terms(frames, kin)
        self.assertIsNotNone(told)
        self.assertIn(kin.check_term, told)     # its own records pass
        with unittest.mock.patch.object(windows, "_MOST_CHOICES", 100):
            self.assertIsNone(windows.passing_terms(frames, kin))


class SharedWindowTest(unittest.TestCase):
    def test_each_flight_gets_what_it_makes_alone_in_any_order(self) -> None:
        kin = [schema(flight=f"VK3ABC-{n}") for n in range(1, 5)] + [schema(), schema(name="other")]
        values = {"latitude_e4": -378000, "longitude_e4": 1449600, "altitude_m": 12000, "temperature_c": -40,
                  "voltage_mv": 3300, "speed_kmh": 40, "satellites": 9, "gps_fix": True, "phase": "float",
                  "counter": 5}
        slots = window_slots(kin[0])
        window = 3
        start = window * slots + 2
        frames = (frames_of(kin[0], start, values, 14097050.0, ["A1", "B2", "C3"])
                  + frames_of(kin[1], start, {**values, "counter": 9}, 14097052.0, ["A1", "D4"])
                  + frames_of(kin[2], start + 10, values, 14097090.0, ["E5"], drop=(1,)))
        frames.sort(key=lambda frame: (frame.slot, frame.text))
        expected = {s.flight_name: alone(frames, window, s) for s in kin}
        # The two flights heard each make their own complete record, and no other flight does.
        for s in kin:
            complete = [row for row in expected[s.flight_name] if row.status == "complete"]
            self.assertEqual(len(complete), 1 if s in kin[:2] else 0, s.flight_name)
        self.assertIn("partial", {row.status for row in expected[kin[2].flight_name]})
        for order in (kin, kin[::-1], kin[2:] + kin[:2]):
            made = windows.flights_records(frames, window, slots, order, DEFAULT_TOLERANCES)
            for s, rows in zip(order, made):
                self.assertEqual(labelled(rows, s.flight_name), expected[s.flight_name],
                                 [x.flight_name for x in order])
            # The four flights heard by none of it share one list.
            alike = {id(rows) for s, rows in zip(order, made) if s not in kin[:2]}
            self.assertEqual(len(alike), 1, [x.flight_name for x in order])

    def test_flights_without_a_check_are_each_their_own(self) -> None:
        plain = [schema(check=None), schema(check=None, name="other")]
        slots = window_slots(plain[0])
        frames = frames_of(plain[0], slots + 2, VALUES,
                           14097050.0, ["A1"])
        made = windows.flights_records(frames, 1, slots, plain, DEFAULT_TOLERANCES)
        for s, rows in zip(plain, made):
            self.assertEqual(rows, alone(frames, 1, s))
            self.assertTrue(rows and all(row.schema == s.flight_name for row in rows))


if __name__ == "__main__":
    unittest.main()

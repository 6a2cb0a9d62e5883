# SPDX-License-Identifier: MIT
"""Record schemas: what a schema file may say, and records packed, framed and
read back, whole and in part."""

from __future__ import annotations

import copy
import itertools
import json
import os
import random
import tempfile
import unittest

import framedecode
from tolvek_ground import RecordError, Schema, SchemaError

EXAMPLES = os.environ.get("TOLVEK_EXAMPLES", os.path.join(os.path.dirname(__file__), "..", "..", "examples"))

BASE = {
    "name": "probe",
    "format": "ft4",
    "check": "crc8",
    "fields": [
        {"name": "height", "min": 0, "max": 100, "step": 10},
        {"name": "flag", "type": "bool"},
        {"name": "mode", "type": "enum", "values": ["off", "on"]},
        {"name": "raw", "bits": 4},
    ],
}

TRACKER_VALUES = {
    "latitude_e4": 523460,
    "longitude_e4": -12340,
    "altitude_m": 12340,
    "temperature_c": -41,
    "voltage_mv": 3650,
    "speed_kmh": 88,
    "satellites": 9,
    "gps_fix": True,
    "phase": "float",
    "counter": 17,
}


def with_field(index: int, **changes: object) -> dict:
    d = copy.deepcopy(BASE)
    d["fields"][index].update(changes)
    for key, value in changes.items():
        if value is None:
            del d["fields"][index][key]
    return d


def with_top(**changes: object) -> dict:
    d = copy.deepcopy(BASE)
    d.update(changes)
    return d


def tracker() -> Schema:
    return Schema.load(os.path.join(EXAMPLES, "tracker.json"))


class SchemaMistakes(unittest.TestCase):
    def test_each_mistake_names_the_field_and_the_reason(self) -> None:
        many = [{"name": f"f{i}", "type": "bool"} for i in range(65)]
        cases = [
            # (schema, field named, words of the reason)
            (with_top(colour="red"), None, "unknown key 'colour'"),
            (with_field(0, units="m"), "height", "unknown key 'units'"),
            (with_field(1, values=["a", "b"]), "flag", "unknown key 'values'"),
            (with_field(1, name="height"), "height", "used twice"),
            (with_field(0, name="2high"), "2high", "not an identifier"),
            (with_field(0, name="höhe"), "höhe", "not an identifier"),
            (with_field(0, name="class"), "class", "keyword"),
            (with_field(0, name="lambda"), "lambda", "keyword"),
            (with_field(0, name="__x"), "__x", "reserved"),
            (with_field(0, name="errno"), "errno", "macro"),
            (with_field(0, name="_"), "_", "no C++ type name"),
            (with_field(3, name="Flag"), "Flag", "both 'Flag' in C++"),
            (with_field(0, max=0), "height", "max 0 must be above min 0"),
            (with_field(0, max=-10), "height", "must be above"),
            (with_field(0, max=105), "height", "not a multiple of step 10"),
            (with_field(0, step=0), "height", "step 0"),
            (with_field(0, step=2.5), "height", "must be an integer"),
            (with_field(0, min=0.0), "height", "must be an integer"),
            (with_field(0, max=True), "height", "must be an integer"),
            (with_field(0, max=2**31), "height", "outside the 32-bit integers"),
            (with_field(0, max=None), "height", "needs 'max'"),
            (with_field(2, values=["off"]), "mode", "fewer than 2 levels"),
            (with_field(2, values=["off", "on", "off"]), "mode", "'off' is repeated"),
            (with_field(2, values=["off", "not valid"]), "mode", "not an identifier"),
            (with_field(2, values=["a_b", "aB"]), "mode", "both 'AB' in C++"),
            (with_field(2, values="off,on"), "mode", "list of names"),
            (with_field(3, bits=0), "raw", "bits 0 must be 1 ... 31"),
            (with_field(3, bits=32), "raw", "bits 32 must be 1 ... 31"),
            (with_field(3, bits=31, type="range"), "raw", "unknown key 'bits'"),
            (with_field(1, type="float"), "flag", "unknown type 'float'"),
            (with_top(format="ft8"), None, "unknown format 'ft8'"),
            (with_top(check="md5"), None, "unknown check 'md5'"),
            (with_top(format=["wspr"]), None, "unknown format ['wspr']"),
            (with_top(check={"crc": 8}), None, "unknown check"),
            (with_field(1, type=["bool"]), "flag", "unknown type ['bool']"),
            (with_top(name="my-probe"), None, "not an identifier"),
            (with_top(name="int"), None, "keyword"),
            (with_top(fields=[]), None, "non-empty list"),
            (with_top(fields=many), None, "at most 64 fields"),
            (with_top(interval_slots=0), None, "interval_slots 0"),
            (with_top(interval_slots="2"), None, "must be an integer"),
            (with_top(start_slots={"every": 5, "offset": 5}), None, "offset 5 must be 0 ... 4"),
            (with_top(start_slots={"every": 0}), None, "every 0"),
            (with_top(start_slots={"every": 5, "at": 2}), None, "unknown key 'at'"),
            # Periods and records longer than the tracker's 32-bit time (572662306 FT4 slots) holds.
            (with_top(start_slots={"every": 2**31 - 1}), None, "start_slots.every 2147483647 must be at most 572662306"),
            (with_top(start_slots={"every": 572662307}), None, "572662306 ft4 slots of the tracker's 32-bit time"),
            (with_top(interval_slots=2**31 - 1, fields=[{"name": "a", "bits": 31}, {"name": "b", "bits": 31}]), None,
             "interval_slots 2147483647: a record of 3 frames takes 4294967295 slots"),
            ({"name": "x", "fields": BASE["fields"]}, None, "no 'format'"),
            (with_top(flight=""), None, "flight '' must be 1 to 40"),
            (with_top(flight="VK3ABC 11"), None, "must be 1 to 40 letters"),
            (with_top(flight="-VK3ABC"), None, "starting and ending with a letter or digit"),
            (with_top(flight="VK3ABC\n11"), None, "must be 1 to 40"),
            (with_top(flight="K" * 41), None, "must be 1 to 40"),
            (with_top(flight=11), None, "flight 11 must be"),
            (with_top(flight="VK3ABC-11", check=None), None, "give the schema a check"),
        ]
        for d, field, words in cases:
            with self.subTest(words=words, field=field):
                with self.assertRaises(SchemaError) as caught:
                    Schema.from_dict(d)
                self.assertEqual(caught.exception.field, field)
                self.assertIn(words, str(caught.exception))

    def test_the_last_field_that_fits_eight_frames_is_accepted(self) -> None:
        # 8 ft4 frames carry 256 bits: 248 data bits and the crc8 fit exactly.
        fits = with_top(fields=[{"name": f"f{i}", "bits": 31} for i in range(8)])
        self.assertEqual(Schema.from_dict(fits).frames_per_record, 8)
        over = with_top(fields=[{"name": f"f{i}", "bits": 31} for i in range(8)] + [{"name": "g", "type": "bool"}])
        with self.assertRaises(SchemaError) as caught:
            Schema.from_dict(over)
        self.assertEqual(caught.exception.field, "g")

    def test_file_mistakes(self) -> None:
        with tempfile.TemporaryDirectory() as folder:
            cases = [
                (b'{"name": "a", "name": "b"}', "appears twice"),
                (b'{"name": ', "not JSON"),
                (b"\xff\xfe", "not UTF-8"),
                (b'{"name": "a", "format": "ft4", "fields": [{"name": "x", "min": 0, "max": NaN}]}', "NaN"),
                (b"[1, 2]", "JSON object"),
                (b"[" * 100_000 + b"]" * 100_000, "nested too deeply"),
            ]
            for text, words in cases:
                path = os.path.join(folder, "s.json")
                with open(path, "wb") as file:
                    file.write(text)
                with self.subTest(words=words), self.assertRaises(SchemaError) as caught:
                    Schema.load(path)
                self.assertIn(words, str(caught.exception))


class Records(unittest.TestCase):
    def test_tracker_layout_and_timing(self) -> None:
        schema = tracker()
        self.assertEqual((schema.bits, schema.data_bits, schema.frames_per_record), (96, 80, 3))
        self.assertEqual((schema.slot_seconds, schema.start_every, schema.start_offset, schema.interval_slots),
                         (120.0, 5, 2, 1))
        altitude = schema.field("altitude_m")
        self.assertEqual((altitude.offset, altitude.width, schema.field_frames(altitude)), (35, 11, range(0, 2)))

    def test_values_come_back_in_their_units(self) -> None:
        schema = tracker()
        frames = schema.encode(TRACKER_VALUES)
        self.assertEqual(len(frames), 3)
        self.assertTrue(all(framedecode.is_wspr_frame(frame) for frame in frames))
        self.assertEqual(schema.decode(frames), TRACKER_VALUES)
        self.assertEqual(schema.unpack(schema.pack(TRACKER_VALUES)), TRACKER_VALUES)

    def test_pack_refuses_naming_the_field(self) -> None:
        schema = tracker()
        cases = [
            ({k: v for k, v in TRACKER_VALUES.items() if k != "phase"}, "phase", "missing"),
            (TRACKER_VALUES | {"colour": 1}, "colour", "no such field"),
            (TRACKER_VALUES | {"altitude_m": 21020}, "altitude_m", "outside 0 ... 21000"),
            (TRACKER_VALUES | {"temperature_c": -61}, "temperature_c", "outside"),
            (TRACKER_VALUES | {"altitude_m": 30}, "altitude_m", "between steps"),
            (TRACKER_VALUES | {"counter": 64}, "counter", "outside 0 ... 63"),
            (TRACKER_VALUES | {"phase": "orbit"}, "phase", "not one of"),
        ]
        for values, field, words in cases:
            with self.subTest(field=field, words=words), self.assertRaises(RecordError) as caught:
                schema.pack(values)
            self.assertEqual(caught.exception.field, field)
            self.assertIn(words, str(caught.exception))
        for wrong in ({"gps_fix": 1}, {"altitude_m": 100.0}, {"counter": True}, {"phase": 2}):
            with self.subTest(wrong=wrong), self.assertRaises(TypeError):
                schema.pack(TRACKER_VALUES | wrong)

    def test_clamp_saturates_and_rounds_ties_towards_max(self) -> None:
        schema = tracker()
        cases = [
            ({"altitude_m": 10}, {"altitude_m": 20}),  # a tie
            ({"altitude_m": 9}, {"altitude_m": 0}),
            ({"altitude_m": -5}, {"altitude_m": 0}),
            ({"altitude_m": 10**12}, {"altitude_m": 21000}),
            ({"voltage_mv": 3675}, {"voltage_mv": 3700}),
            ({"counter": -1}, {"counter": 0}),
            ({"latitude_e4": -(10**9)}, {"latitude_e4": -900000}),
        ]
        for given, expected in cases:
            with self.subTest(given=given):
                self.assertEqual(schema.unpack(schema.pack(TRACKER_VALUES | given, clamp=True)),
                                 TRACKER_VALUES | expected)

    def test_every_flipped_bit_is_caught(self) -> None:
        schema = tracker()
        record = int.from_bytes(schema.pack(TRACKER_VALUES), "little")
        for bit in range(8 * schema.record_bytes):
            flipped = (record ^ (1 << bit)).to_bytes(schema.record_bytes, "little")
            with self.subTest(bit=bit), self.assertRaises(RecordError):
                schema.unpack(flipped)

    def test_a_record_of_another_schema_with_the_same_bits_is_refused(self) -> None:
        with open(os.path.join(EXAMPLES, "tracker.json")) as file:
            d = json.load(file)
        renamed = Schema.from_dict(d | {"name": "tracker2"})
        reordered = copy.deepcopy(d)
        reordered["fields"][2], reordered["fields"][3] = reordered["fields"][3], reordered["fields"][2]
        frames = tracker().encode(TRACKER_VALUES)
        for other in (renamed, Schema.from_dict(reordered)):
            self.assertEqual(other.bits, tracker().bits)
            with self.subTest(other=other.identity.splitlines()[1]), self.assertRaises(RecordError) as caught:
                other.decode(frames)
            self.assertEqual(caught.exception.reason, "check failed")

    def test_a_flight_key_keeps_other_flights_frames_out(self) -> None:
        # The check values of a schema without a key are those it had before
        # keys existed (trackers in the air and stored databases rely on them).
        for check, register in (("crc8", 0xFD), ("crc16", 0x8F1B)):
            plain = Schema.from_dict(with_top(check=check))
            with self.subTest(check=check):
                self.assertEqual(plain.identity.splitlines()[:3], ["tolvek record", "name probe", "format ft4"])
                self.assertEqual(plain.identity_register, register)
        values = {"height": 40, "flag": True, "mode": "on", "raw": 9}
        ours = Schema.from_dict(with_top(check="crc16", flight="VK3ABC-11"))
        frames = ours.encode(values)
        self.assertEqual(ours.decode(frames), values)
        self.assertIn("flight VK3ABC-11", ours.identity.splitlines())
        for other in (with_top(check="crc16"), with_top(check="crc16", flight="VK3ABC-12")):
            with self.subTest(other=other.get("flight")), self.assertRaises(RecordError) as caught:
                Schema.from_dict(other).decode(frames)
            self.assertEqual(caught.exception.reason, "check failed")

    def test_frames_of_two_records_mixed_fail_the_check(self) -> None:
        schema = tracker()
        first = schema.encode(TRACKER_VALUES)
        second = schema.encode(TRACKER_VALUES | {"counter": 18, "altitude_m": 12360})
        for mixed in ([first[0], first[1], second[2]], [second[0], first[1], first[2]]):
            with self.assertRaises(RecordError):
                schema.decode(mixed)

    def test_frames_out_of_place_or_not_frames_are_refused(self) -> None:
        schema = tracker()
        frames = schema.encode(TRACKER_VALUES)
        cases = [
            ([frames[1], frames[0], frames[2]], "sequence number 1, not 0"),
            ([frames[0], frames[1], "Q00AAA AA06 "], "not a WSPR frame"),
            ([frames[0], frames[1], "HELLO WORLD!!"], "not a WSPR frame"),
            ([frames[0], frames[1], frames[2] + "\0"], "not a WSPR frame"),
            (frames[:2], "has 3 frames, not 2"),
        ]
        for given, words in cases:
            with self.subTest(words=words), self.assertRaises(RecordError) as caught:
                schema.decode(given)
            self.assertIn(words, str(caught.exception))

    def test_sequence_index_is_what_the_frames_carry(self) -> None:
        for format in ("wspr", "ft4", "jt9"):
            schema = Schema.from_dict({"name": "wide", "format": format,
                                       "fields": [{"name": f"f{i}", "bits": 31} for i in range(8)]})
            values = {f"f{i}": (i * 0x1234567) % 2**31 for i in range(8)}
            frames = schema.encode(values)
            self.assertEqual(len(frames), schema.frames_per_record)
            for position, frame in enumerate(frames):
                carried = framedecode.check_frame(format, frame)
                expected = schema.sequence_index(position)
                self.assertEqual(carried, 0 if expected is None else expected, (format, position))
            self.assertEqual(schema.decode(frames), values)


class PartialRecords(unittest.TestCase):
    # ft4 frames of 32 bits: a in frame 0, b across 0 and 1, c in 1, d across
    # 1 and 2, e (with the check) in 2.
    SCHEMA = {
        "name": "split", "format": "ft4", "check": "crc16",
        "fields": [
            {"name": "a", "bits": 20},
            {"name": "b", "bits": 20},
            {"name": "c", "min": -5, "max": 5},
            {"name": "d", "bits": 30},
            {"name": "e", "type": "enum", "values": ["x", "y", "z"]},
        ],
    }
    VALUES = {"a": 0xABCDE, "b": 0x12345, "c": -3, "d": 0x2EADBEEF, "e": "z"}

    def test_fields_wholly_inside_received_frames(self) -> None:
        schema = Schema.from_dict(self.SCHEMA)
        self.assertEqual(schema.frames_per_record, 3)
        frames = schema.encode(self.VALUES)
        expected = {
            (0,): {"c", "d", "e"},
            (1,): {"a", "e"},
            (2,): {"a", "b", "c"},
            (0, 1): {"e"},
            (0, 2): {"c"},
            (1, 2): {"a"},
            (0, 1, 2): set(),
        }
        for missing, names in expected.items():
            given = [None if i in missing else frame for i, frame in enumerate(frames)]
            record = schema.decode_frames(given)
            with self.subTest(missing=missing):
                self.assertEqual(record.status, "partial")
                self.assertEqual(record.missing, missing)
                self.assertFalse(record.verified)
                self.assertEqual(record.fields, {name: self.VALUES[name] for name in names})
        whole = schema.decode_frames(frames)
        self.assertEqual((whole.status, whole.fields, whole.missing, whole.verified),
                         ("complete", self.VALUES, (), True))

    def test_a_received_level_beyond_range_is_refused(self) -> None:
        # Without a check, only the level tells: c's 4 bits hold 11 levels.
        schema = Schema.from_dict(self.SCHEMA | {"check": None})
        bits = int.from_bytes(schema.pack(self.VALUES), "little") | (15 << schema.field("c").offset)
        frames = framedecode.encode_frames("ft4", bits.to_bytes(schema.record_bytes, "little"), schema.bits)
        for given in (frames, [None, frames[1], frames[2]]):
            with self.assertRaises(RecordError) as caught:
                schema.decode_frames(given)
            self.assertEqual(caught.exception.field, "c")
        # Frame 0 alone does not hold c: the rest of the record still comes.
        self.assertEqual(schema.decode_frames([frames[0], None, None]).fields, {"a": self.VALUES["a"]})
        # Nothing verifies a record of a schema without a check.
        whole = schema.decode_frames(schema.encode(self.VALUES))
        self.assertEqual((whole.status, whole.verified), ("complete", False))


class Mutations(unittest.TestCase):
    """Seeded random damage: only the documented errors come out, and a
    record that is accepted is exactly the one its frames encode."""

    def test_damaged_frames(self) -> None:
        schema = tracker()
        frames = schema.encode(TRACKER_VALUES)
        alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ Q\0é"
        rng = random.Random(9)
        accepted = 0
        for _ in range(3000):
            damaged: list = list(frames)
            for _ in range(rng.randint(1, 3)):
                position = rng.randrange(len(damaged))
                text = damaged[position] or frames[position]
                choice = rng.random()
                if choice < 0.1:
                    damaged[position] = None
                    continue
                if choice < 0.2:
                    text = text[: rng.randrange(14)] + text[rng.randrange(14):]
                else:
                    i = rng.randrange(len(text) or 1)
                    text = text[:i] + rng.choice(alphabet) + text[i + 1 :]
                damaged[position] = text
            try:
                record = schema.decode_frames(damaged)
            except RecordError:
                continue
            accepted += 1
            present = [frame for frame in damaged if frame is not None]
            if record.status == "complete":
                self.assertEqual(schema.encode(record.fields), damaged)
            else:
                self.assertTrue(all(framedecode.is_wspr_frame(frame) for frame in present))
        self.assertGreater(accepted, 0)

    def test_damaged_schemas(self) -> None:
        with open(os.path.join(EXAMPLES, "tracker.json"), "rb") as file:
            text = file.read()
        rng = random.Random(10)
        loaded = 0
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "s.json")
            for _ in range(1500):
                damaged = bytearray(text)
                for _ in range(rng.randint(1, 4)):
                    damaged[rng.randrange(len(damaged))] = rng.randrange(256)
                with open(path, "wb") as file:
                    file.write(damaged)
                try:
                    Schema.load(path)
                except SchemaError:
                    continue
                loaded += 1
        self.assertGreater(loaded, 0)

    def test_values_of_every_json_type_in_every_place(self) -> None:
        with open(os.path.join(EXAMPLES, "tracker.json")) as file:
            original = json.load(file)
        replacements = [None, True, 0, -1, 1.5, 2**40, "", "x", "range", [], [1], {}, {"every": 2}, ["a", "b"]]
        rng = random.Random(11)

        def places(node: object, path: tuple = ()) -> list:
            found = [path] if path else []
            items = node.items() if isinstance(node, dict) else enumerate(node) if isinstance(node, list) else []
            for key, child in items:
                found += places(child, path + (key,))
            return found

        all_places = places(original)
        for _ in range(2000):
            d = copy.deepcopy(original)
            for _ in range(rng.randint(1, 2)):
                path = rng.choice(all_places)
                node = d
                try:
                    for key in path[:-1]:
                        node = node[key]
                    if rng.random() < 0.2 and isinstance(node, dict):
                        node.pop(path[-1], None)
                    else:
                        node[path[-1]] = copy.deepcopy(rng.choice(replacements))
                except (KeyError, IndexError, TypeError):
                    continue
            try:
                Schema.from_dict(d)
            except SchemaError:
                pass


if __name__ == "__main__":
    unittest.main()

"""Frame checks, sequence numbers, WSPR fields and strict decoding, through the real library."""

from __future__ import annotations

import ctypes
import random
import unittest
from pathlib import Path

import framedecode

FT4_LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
# The largest frame values: 2^32 - 1 and 2^39 - 1.
FT4_LARGEST = "CQ 4N0NXMRLXV"
WSPR_LARGEST = "050VBS LH20 H"


def ft4_frame(value: int, sequence: int) -> str:
    """An FT4 frame written the way the encoder writes it."""
    letters = []
    for _ in range(7):
        value, digit = divmod(value, 26)
        letters.append(FT4_LETTERS[digit])
    return f"CQ 4N{sequence % 10}" + "".join(reversed(letters))


class FrameCheckTest(unittest.TestCase):
    def test_encoded_frames_pass_and_give_their_sequence_number(self) -> None:
        rng = random.Random(5)
        for sequence in range(40):
            frame = ft4_frame(rng.getrandbits(32), sequence)
            self.assertTrue(framedecode.is_ft4_frame(frame), frame)
            self.assertFalse(framedecode.is_wspr_frame(frame), frame)
            self.assertEqual(framedecode.sequence_number(frame), sequence % 10)
        for frame, sequence in (("018SVH HK68 D", 0), ("102PAP ON94 Q", 1), ("Q00AAA AA15 A", 2), (WSPR_LARGEST, 0)):
            self.assertTrue(framedecode.is_wspr_frame(frame), frame)
            self.assertEqual(framedecode.sequence_number(frame.encode()), sequence)
        self.assertTrue(framedecode.is_ft4_frame(FT4_LARGEST))

    def test_texts_with_one_fault_fail(self) -> None:
        ft4 = {
            "12 characters": "CQ 4N0CIYHRZ",
            "14 characters": "CQ 4N0CIYHRZZZ",
            "wrong literal": "CQ 4M0CIYHRZZ",
            "bad sequence": "CQ 4NXCIYHRZZ",
            "outside the alphabet": "CQ 4N0CIYHR1Z",
            "non-ASCII": "CQ 4N0ÇIYHRZZ",
            "value 2^32": ft4_frame(2**32, 0),
            "largest the pattern allows": "CQ 4N0ZZZZZZZ",
        }
        for name, text in ft4.items():
            with self.subTest(name):
                self.assertFalse(framedecode.is_ft4_frame(text))
                self.assertIsNone(framedecode.sequence_number(text))
        wspr = {
            "empty": "",
            "wrong literal": "018SVH_HK68 D",
            "bad sequence": "A18SVH HK68 D",
            "locator letter past R": "018SVH HZ68 D",
            "power letter past S": "018SVH HK68 Z",
            "just above 2^39 - 1": WSPR_LARGEST[:-1] + "I",
            "largest the pattern allows": "Q99ZZZ RR99 S",
            "embedded NUL": b"018SVH\x00HK68 D",
        }
        for name, text in wspr.items():
            with self.subTest(name):
                self.assertFalse(framedecode.is_wspr_frame(text))

    def test_text_types(self) -> None:
        for check in (framedecode.is_ft4_frame, framedecode.is_wspr_frame, framedecode.sequence_number):
            with self.subTest(check.__name__), self.assertRaises(TypeError):
                check(42)  # type: ignore[arg-type]


class StrictDecodingTest(unittest.TestCase):
    def test_strict_names_the_frame_and_the_position(self) -> None:
        frames = ["CQ 4N0CIYHRZZ", "CQ 4N1DFQALCP", "CQ 4N2AAKFSRV"]
        self.assertEqual(
            framedecode.decode_superframe(frames, strict=True), framedecode.decode_superframe(frames)
        )
        with self.assertRaisesRegex(ValueError, r"frame 1 'CQ 4N1DFQ' .*position 9"):
            framedecode.decode_superframe(["CQ 4N0CIYHRZZ", "CQ 4N1DFQ"], strict=True)
        with self.assertRaisesRegex(ValueError, r"frame 0 .*position 6"):
            framedecode.decode_superframe(["CQ 4N0ZZZZZZZ"], strict=True)
        # Lenient decoding of the same texts still works.
        self.assertEqual(len(framedecode.decode_superframe(["CQ 4N0ZZZZZZZ"])), 4)

    def test_strict_wspr(self) -> None:
        self.assertEqual(framedecode.decode_wspr_frame("018SVH HK68 D", strict=True), bytes.fromhex("1f23272b2f"))
        with self.assertRaisesRegex(ValueError, r"position 12"):
            framedecode.decode_wspr_frame("018SVH HK68 T", strict=True)
        with self.assertRaisesRegex(ValueError, r"position 3"):
            framedecode.decode_wspr_frame("018", strict=True)


class WsprFieldsTest(unittest.TestCase):
    def test_every_power_level_round_trips(self) -> None:
        for index, dbm in enumerate(framedecode.WSPR_POWER_LEVELS):
            frame = framedecode.wspr_frame("102PAP", "ON94", dbm)
            self.assertEqual(frame, "102PAP ON94 " + chr(ord("A") + index))
            self.assertEqual(framedecode.wspr_message(frame), framedecode.WsprMessage("102PAP", "ON94", dbm))

    def test_refusals_name_the_field(self) -> None:
        cases = [
            (("018SVH", "HK68", power), "power_dbm") for power in (1, 35, 61, 255, -1, 2**40)
        ] + [
            (("18SVH", "HK68", 10), "callsign"),
            (("018svh", "HK68", 10), "callsign"),
            (("018SVH", "HK6", 10), "locator"),
            (("018SVH", "SK68", 10), "locator"),
            (("050VBS", "LH21", 0), "locator"),
            (("050VBS", "LH20", 27), "power_dbm"),
        ]
        for args, field in cases:
            with self.subTest(args=args), self.assertRaisesRegex(ValueError, f"^{field}"):
                framedecode.wspr_frame(*args)

    def test_wrong_types(self) -> None:
        for args in ((b"018SVH", "HK68", 10), ("018SVH", None, 10), ("018SVH", "HK68", 10.0), ("018SVH", "HK68", True)):
            with self.subTest(args=args), self.assertRaises(TypeError):
                framedecode.wspr_frame(*args)  # type: ignore[arg-type]

    def test_message_of_a_non_frame(self) -> None:
        for text in ("018SVH HK68 T", "", "CQ 4N0CIYHRZZ", WSPR_LARGEST[:-1] + "I"):
            with self.subTest(text=text), self.assertRaises(ValueError):
                framedecode.wspr_message(text)


class SpotsTest(unittest.TestCase):
    def test_record_from_spot_rows(self) -> None:
        # Spot rows of the three sample frames, in the order sent, with an
        # ordinary station's spot among them.
        spots = [("018SVH", "HK68", 10), ("K1ABC", "FN42", 37), ("102PAP", "ON94", 53), ("Q00AAA", "AA15", 0)]
        frames = []
        for callsign, locator, dbm in spots:
            try:
                frames.append(framedecode.wspr_frame(callsign, locator, dbm))
            except ValueError:
                continue
        self.assertEqual(frames, ["018SVH HK68 D", "102PAP ON94 Q", "Q00AAA AA15 A"])
        value = 0
        for index, frame in enumerate(frames):
            value |= int.from_bytes(framedecode.decode_wspr_frame(frame, strict=True), "little") << (39 * index)
        self.assertEqual(value.to_bytes(15, "little")[:11], bytes.fromhex("1f23272b2f33373b3f4347"))


class HostileArgumentsTest(unittest.TestCase):
    """Null pointers into the new exports are refused, writing nothing."""

    def setUp(self) -> None:
        self.library = ctypes.CDLL(str(Path(framedecode.__file__).with_name("libframedecode.so")))

    def test_nulls(self) -> None:
        bad_argument = -6
        self.assertEqual(self.library.CheckFt4Frame(None, None), bad_argument)
        self.assertEqual(self.library.CheckWsprFrame(None, None), bad_argument)
        frame = ctypes.create_string_buffer(b"#" * 14, 14)
        self.assertEqual(self.library.WsprFieldsToFrame(None, b"HK68", 10, frame), bad_argument)
        self.assertEqual(self.library.WsprFieldsToFrame(b"018SVH", b"HK68", 10, None), bad_argument)
        self.assertEqual(frame.raw, b"#" * 14)
        callsign = ctypes.create_string_buffer(b"#" * 7, 7)
        locator = ctypes.create_string_buffer(b"#" * 5, 5)
        power = ctypes.c_uint8(99)
        self.assertEqual(self.library.WsprFrameToFields(None, callsign, locator, ctypes.byref(power), None), bad_argument)
        self.assertEqual(self.library.WsprFrameToFields(b"018SVH HK68 D", None, locator, ctypes.byref(power), None), bad_argument)
        self.assertEqual((callsign.raw, locator.raw, power.value), (b"#" * 7, b"#" * 5, 99))

    def test_unterminated_fields_are_read_bounded(self) -> None:
        # Seven characters with no NUL: refused after reading them, no further.
        long_call = (ctypes.c_char * 7).from_buffer_copy(b"018SVHX")
        frame = ctypes.create_string_buffer(b"#" * 14, 14)
        self.assertEqual(self.library.WsprFieldsToFrame(long_call, b"HK68", 10, frame), 1)
        self.assertEqual(frame.raw, b"#" * 14)


if __name__ == "__main__":
    unittest.main()

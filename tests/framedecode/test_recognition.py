# SPDX-License-Identifier: MIT
"""Frame checks, sequence numbers, WSPR fields and strict decoding, through the real library."""

from __future__ import annotations

import ctypes
import pickle
import random
import unittest
from collections.abc import Sequence
from pathlib import Path

import framedecode

FT4_LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
# The largest frame values: 2^32 - 1 and 2^39 - 1.
FT4_LARGEST = "CQ 4N0NXMRLXV"
WSPR_LARGEST = "050VBS LH20 H"


def ft4_frame(value: int, frame: int) -> str:
    """Frame number ``frame`` (0 to 7) of a superframe, carrying ``value``,
    written the way the encoder writes it."""
    letters = []
    for _ in range(7):
        value, digit = divmod(value, 26)
        letters.append(FT4_LETTERS[digit])
    return f"CQ 4N{frame}" + "".join(reversed(letters))


def ft4_value(text: str) -> int:
    """The 32 bits lenient decoding reads from an FT4 text: its letters 6 to
    12 in base 26, anything else (or nothing) as digit 0."""
    value = 0
    for letter in text[6:13].ljust(7, "\0"):
        value = value * 26 + max(FT4_LETTERS.find(letter), 0)
    return value & 0xFFFFFFFF


class FrameCheckTest(unittest.TestCase):
    def test_encoded_frames_pass_and_give_their_sequence_number(self) -> None:
        rng = random.Random(5)
        for sequence in range(40):
            frame = ft4_frame(rng.getrandbits(32), sequence % 8)
            self.assertTrue(framedecode.is_ft4_frame(frame), frame)
            self.assertFalse(framedecode.is_wspr_frame(frame), frame)
            self.assertEqual(framedecode.sequence_number(frame), sequence % 8)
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
            # At most 8 frames: the encoder never writes digits 8 and 9.
            "sequence digit 8": "CQ 4N8CIYHRZZ",
            "sequence digit 9": "CQ 4N9CIYHRZZ",
            "text after a NUL": "CQ 4N0CIYHRZZ\0junk",
            "text after a NUL, bytes": b"CQ 4N0CIYHRZZ\0junk",
            "NUL in place of a letter": "CQ 4N0CIY\0RZZ",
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
            "text after a NUL": "018SVH HK68 D\0junk",
        }
        for name, text in wspr.items():
            with self.subTest(name):
                self.assertFalse(framedecode.is_wspr_frame(text))
                self.assertIsNone(framedecode.sequence_number(text))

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


    def test_frame_error_carries_index_position_and_the_library_reason(self) -> None:
        reasons = ctypes.CDLL(str(Path(framedecode.__file__).with_name("libframedecode.so"))).FrameFaultText
        reasons.restype = ctypes.c_char_p
        frames = ["CQ 4N0CIYHRZZ", "CQ 4N1DFQALCP", "CQ 4N2AAKFSRV"]
        cases = [
            # (call, index, position, C code of the reason)
            (lambda: framedecode.decode_superframe(frames[:2] + ["CQ 4N8AAKFSRV"], strict=True), 2, 5, -3),
            (lambda: framedecode.decode_superframe(["CQ 4N0CIYHRZZ\0junk"], strict=True), 0, 13, -1),
            (lambda: framedecode.decode_superframe(("CQ 4N0CIYHRZZ", b"CQ 4X0CIYHRZZ"), strict=True), 1, 4, -2),
            (lambda: framedecode.decode_wspr_frame("018SVH HK68 T", strict=True), None, 12, -4),
            (lambda: framedecode.wspr_message("018SVH HK68 D\0junk"), None, 13, -1),
            (lambda: framedecode.wspr_message("050VBS LH20 I"), None, 12, -5),
        ]
        for call, index, position, code in cases:
            with self.subTest(index=index, position=position, code=code):
                with self.assertRaises(framedecode.FrameError) as caught:
                    call()
                error = caught.exception
                self.assertIsInstance(error, ValueError)
                self.assertEqual((error.index, error.position), (index, position))
                self.assertEqual(error.reason, reasons(code).decode())
                self.assertIn(error.reason, str(error))
                self.assertIsInstance(error.frame, (str, bytes))
                copy = pickle.loads(pickle.dumps(error))
                self.assertEqual((str(copy), copy.index, copy.position), (str(error), index, position))

    def test_positions_count_characters_not_utf8_bytes(self) -> None:
        cases = [
            # Thirteen characters, fourteen UTF-8 bytes: the fault is the letter.
            ("CQ 4N0CIYHRZ\u00c7", 12, "outside"),
            # Six characters, seven bytes.
            ("CQ 4N\u00c7", 6, "13 characters"),
            ("\U0001f600Q 4N0CIYHRZZ", 0, "fixed"),
            # A lone surrogate is a character too.
            ("CQ 4N0\udcffIYHRZZ", 6, "outside"),
        ]
        for text, position, reason in cases:
            with self.subTest(text=text):
                with self.assertRaises(framedecode.FrameError) as caught:
                    framedecode.decode_superframe([text], strict=True)
                self.assertEqual(caught.exception.position, position)
                self.assertIn(reason, caught.exception.reason)

    def test_a_huge_frame_is_quoted_briefly(self) -> None:
        with self.assertRaises(framedecode.FrameError) as caught:
            framedecode.decode_superframe(["CQ 4N0" + "A" * 1_000_000], strict=True)
        self.assertLess(len(str(caught.exception)), 200)
        self.assertEqual(caught.exception.position, 13)

    def test_nul_texts_are_not_frames_but_lenient_decoding_stands(self) -> None:
        self.assertEqual(
            framedecode.decode_superframe(["CQ 4N0CIYHRZZ\0junk"]), framedecode.decode_superframe(["CQ 4N0CIYHRZZ"])
        )
        self.assertEqual(framedecode.decode_wspr_frame("018SVH HK68 D\0junk"), bytes.fromhex("1f23272b2f"))
        with self.assertRaises(framedecode.FrameError):
            framedecode.decode_wspr_frame(b"018SVH HK68 D\0", strict=True)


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
            # A NUL does not end a field: the text after it still counts.
            (("018SVH\0XYZ", "HK68", 10), "callsign"),
            (("018SVH\0", "HK68", 10), "callsign"),
            (("018SVH", "HK68\0", 10), "locator"),
            (("018SV\0", "HK68", 10), "callsign"),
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


class MutatedFramesTest(unittest.TestCase):
    """Seeded random mutations of real frames, judged by a reference written
    here: a text is a frame exactly when re-encoding what lenient decoding
    reads from it gives the text back."""

    ALPHABET = FT4_LETTERS + "0123456789 Q4NC\0\u00c7\udcff\U0001f600az"

    def mutate(self, rng: random.Random, text: str) -> str:
        characters = list(text)
        for _ in range(rng.randint(0, 3)):
            where = rng.randrange(len(characters) + 1)
            choice = rng.random()
            if choice < 0.5 and characters:
                characters[min(where, len(characters) - 1)] = rng.choice(self.ALPHABET)
            elif choice < 0.75:
                characters.insert(where, rng.choice(self.ALPHABET))
            elif characters:
                del characters[min(where, len(characters) - 1)]
        return "".join(characters)

    def test_verdicts_and_decoding_agree_with_the_reference(self) -> None:
        rng = random.Random(20261222)
        for _ in range(4000):
            frame = ft4_frame(rng.getrandbits(32), rng.randrange(8))
            text = self.mutate(rng, frame)
            data: framedecode.Frame = text.encode("utf-8", "surrogatepass") if rng.random() < 0.3 else text
            expected = len(text) == 13 and text[5] in "01234567" and ft4_frame(ft4_value(text), int(text[5])) == text
            with self.subTest(text=text):
                self.assertEqual(framedecode.is_ft4_frame(data), expected)
                self.assertEqual(framedecode.sequence_number(data), int(text[5]) if expected else None)
                if expected:
                    decoded = framedecode.decode_superframe([data], strict=True)
                else:
                    with self.assertRaises(framedecode.FrameError):
                        framedecode.decode_superframe([data], strict=True)
                    decoded = framedecode.decode_superframe([data])
                if text.isascii():
                    # Lenient decoding reads up to a NUL, at most 13 characters.
                    self.assertEqual(decoded, ft4_value(text.split("\0")[0]).to_bytes(4, "little"))


class BrokenContainersTest(unittest.TestCase):
    """A sequence whose len() does not match what it holds."""

    class Lying(Sequence):  # type: ignore[type-arg]
        def __init__(self, frames: list[str], claimed: int) -> None:
            self.frames, self.claimed = frames, claimed

        def __len__(self) -> int:
            return self.claimed

        def __getitem__(self, index):  # type: ignore[no-untyped-def]
            return self.frames[index]

    class Endless(Sequence):  # type: ignore[type-arg]
        def __len__(self) -> int:
            return 1

        def __getitem__(self, index):  # type: ignore[no-untyped-def]
            return "CQ 4N0CIYHRZZ"

    def test_result_comes_from_what_was_passed(self) -> None:
        frames = ["CQ 4N0CIYHRZZ", "CQ 4N1DFQALCP", "CQ 4N2AAKFSRV"]
        for holds, claimed in ((1, 3), (1, 8), (2, 200), (3, 1), (8, 2)):
            held = (frames * 3)[:holds]
            with self.subTest(holds=holds, claimed=claimed):
                # Rows full of other frames first: none of them may show.
                framedecode.decode_superframe(["CQ 4N7ZZZZZZZ"] * 8)
                self.assertEqual(
                    framedecode.decode_superframe(self.Lying(held, claimed)), framedecode.decode_superframe(held)
                )
                self.assertEqual(
                    framedecode.decode_superframe(self.Lying(held, claimed), strict=True),
                    framedecode.decode_superframe(held),
                )
                self.assertEqual(
                    framedecode.decode_frames("ft4", self.Lying(held, claimed)), framedecode.decode_frames("ft4", held)
                )

    def test_too_many_or_none_is_a_value_error(self) -> None:
        for frames in (self.Lying(["CQ 4N0CIYHRZZ"] * 9, 2), self.Lying([], 3), self.Endless()):
            with self.subTest(frames=type(frames).__name__), self.assertRaises(ValueError):
                framedecode.decode_superframe(frames)
            with self.subTest(frames=type(frames).__name__, decoder="decode_frames"), self.assertRaises(ValueError):
                framedecode.decode_frames("ft4", frames)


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
